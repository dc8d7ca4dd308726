// The last clean-up when a program is stopped hard (a second Ctrl-C): the
// temporary file of an output being written is removed, from the signal
// handler itself, so that nothing half-written stays behind.
#pragma once

#include <string>

namespace platform {

// The temporary file to remove on a hard stop; an empty path forgets it.
void SetHardStopFile(const std::string& path);
// Removes that file. Safe to call from a signal handler.
void HardStopCleanup();

// While one lives, the signals that end the program (and call
// HardStopCleanup) wait: a file created and then named with SetHardStopFile
// is not left behind by a signal that comes in between. Not nested.
class HardStopHold {
 public:
  HardStopHold();
  ~HardStopHold();
  HardStopHold(const HardStopHold&) = delete;
  HardStopHold& operator=(const HardStopHold&) = delete;
};

}  // namespace platform
