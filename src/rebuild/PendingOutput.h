// An output file written under a temporary name beside its final name and
// moved over it only once complete, so that nothing that had the final name
// changes unless the new file is whole and on the disk.
#pragma once

#include <string>
#include <system_error>

#include "platform/Platform.h"

class PendingOutput {
 public:
  PendingOutput() = default;
  // Whatever was not committed is abandoned without keeping anything.
  ~PendingOutput() { Abandon(false); }
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  // Creates the temporary file beside finalPath. Refuses a finalPath whose
  // entry is anything but a regular file (a link, a folder, a device, a
  // FIFO) with JoinError::NotAFile: it is never opened, written through or
  // replaced.
  std::error_code Open(const std::string& finalPath);

  // An output that takes every write and keeps nothing: a rebuild that
  // only checks its pieces.
  std::error_code OpenDiscard();

  bool IsOpen() const { return Output.IsOpen(); }
  platform::File& File() { return Output; }
  const std::string& TemporaryPath() const { return TempPath; }

  // Makes the written file the one under the final name: the access of a
  // newly created file and the data flushed to the disk (Flush), then the
  // close checked and the move to the final name (Place): over a file there
  // only with replace; without it, a name that some other program took
  // meanwhile fails with std::errc::file_exists. Between the two a command
  // can still give up with nothing in place. On failure nothing under the
  // final name has changed and the caller abandons.
  std::error_code Flush();
  std::error_code Place(bool replace);

  // Ends without completing. With keepPartial, what was written goes under
  // the final name where no entry has that name (an incomplete file shows
  // what was done); a file the user had there stays exactly as it was and
  // the temporary file is removed.
  void Abandon(bool keepPartial);

 private:
  platform::File Output;
  // Holds the temporary file from the close until the move.
  platform::File Held;
  std::string FinalPath;
  std::string TempPath;
};
