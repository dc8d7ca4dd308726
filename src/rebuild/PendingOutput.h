// An output file written under a temporary name beside its final name and
// moved over it only once complete, so that nothing that had the final name
// changes unless the new file is whole and on the disk.
#pragma once

#include <string>
#include <system_error>
#include <utility>

#include "platform/Platform.h"

// How a finished output may be used: as a file, or as a program where the
// system marks programs by their permissions.
enum class OutputAccess { File, Program };

class PendingOutput {
 public:
  PendingOutput() = default;
  // Whatever was not committed is abandoned without keeping anything.
  ~PendingOutput() { Abandon(false); }
  PendingOutput(PendingOutput&& other) noexcept { *this = std::move(other); }
  PendingOutput& operator=(PendingOutput&& other) noexcept {
    if (this == &other) return *this;
    Abandon(false);
    Output = std::move(other.Output);
    Held = std::move(other.Held);
    // Moved out by hand: the other one must be left with no temporary file
    // to remove when it goes.
    Final = std::exchange(other.Final, {});
    TempPath = std::exchange(other.TempPath, {});
    Closed = std::exchange(other.Closed, false);
    return *this;
  }
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  // Creates the temporary file beside finalPath. Refuses a finalPath whose
  // entry is anything but a regular file (a link, a folder, a device, a
  // FIFO) with JoinError::NotAFile: it is never opened, written through or
  // replaced. A hard stop removes the temporary file of the output opened
  // last (one at a time: a program writing several at once removes the
  // rest when it ends).
  std::error_code Open(const std::string& finalPath);

  // An output that takes every write and keeps nothing: a rebuild that
  // only checks its pieces.
  std::error_code OpenDiscard();

  bool IsOpen() const { return Output.IsOpen(); }
  platform::File& File() { return Output; }
  const std::string& FinalPath() const { return Final; }
  const std::string& TemporaryPath() const { return TempPath; }

  // Makes the written file the one under the final name, in steps: the
  // access of a newly created file (or program) and the data flushed to the
  // disk (Flush); the close checked, a file system may report a write error
  // only there (Close; the file stays held against other runs' clean-up);
  // the move to the final name (Place, which closes first where Close was
  // not called): over a file there only with replace; without it, a name
  // that some other program took meanwhile fails with
  // std::errc::file_exists. Up to Place a command can still give up with
  // nothing in place, so several outputs can be completed first and placed
  // together. On failure nothing under the final name has changed and the
  // caller abandons.
  std::error_code Flush();
  std::error_code Flush(OutputAccess access);
  std::error_code Close();
  // Close without the hold: for a program that completes more files than
  // it may keep open before it places them (a set of many pieces). Such a
  // file is no longer kept from other runs' clean-up, which a run for
  // another final name never touches.
  std::error_code CloseUnheld();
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
  std::string Final;
  std::string TempPath;
  // Whether a write has closed: then only Place is left.
  bool Closed = false;
};
