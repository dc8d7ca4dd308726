// Writing an output under a temporary name and moving it into place.
#include "rebuild/PendingOutput.h"

#include "platform/HardStop.h"
#include "rebuild/Rebuild.h"

std::error_code PendingOutput::Open(const std::string& finalPath) {
  Abandon(false);
  if (platform::EntryAt(finalPath) == platform::EntryKind::Other) return JoinError::NotAFile;
  std::error_code ec;
  {
    // The file exists once created: a hard stop must know it from then on.
    const platform::HardStopHold hold;
    Output = platform::File::CreateTemporary(finalPath, TempPath, ec);
    if (ec) return ec;
    platform::SetHardStopFile(TempPath);
  }
  Final = finalPath;
  return {};
}

std::error_code PendingOutput::OpenDiscard() {
  Abandon(false);
  std::error_code ec;
  Output = platform::File::OpenDiscard(ec);
  return ec;
}

std::error_code PendingOutput::Flush() {
  if (!Output.IsOpen()) return std::make_error_code(std::errc::bad_file_descriptor);
  if (std::error_code ec = Output.GrantDefaultAccess()) return ec;
  return Output.Sync();
}

std::error_code PendingOutput::Flush(OutputAccess access) {
  if (!Output.IsOpen()) return std::make_error_code(std::errc::bad_file_descriptor);
  if (std::error_code ec = access == OutputAccess::Program ? Output.GrantProgramAccess() : Output.GrantDefaultAccess())
    return ec;
  return Output.Sync();
}

std::error_code PendingOutput::Close() {
  if (Closed) return {};
  if (!Output.IsOpen() || TempPath.empty()) return std::make_error_code(std::errc::bad_file_descriptor);
  // Another run must not take the closed file for a leftover before it is
  // in place.
  Held = Output.KeepHeld();
  Closed = true;
  return Output.CloseChecked();
}

std::error_code PendingOutput::CloseUnheld() {
  if (std::error_code ec = Close()) return ec;
  Held.Close();
  return {};
}

std::error_code PendingOutput::Place(bool replace) {
  if (!Closed) {
    if (!Output.IsOpen() || TempPath.empty()) return std::make_error_code(std::errc::bad_file_descriptor);
    // As Close, written out: the stub, which never calls Close, stays small.
    Held = Output.KeepHeld();
    Closed = true;
    if (std::error_code ec = Output.CloseChecked()) return ec;
  }
  if (std::error_code ec = platform::MoveIntoPlace(TempPath, Final, replace)) return ec;
  Held.Close();
  platform::SetHardStopFile({});
  TempPath.clear();
  Final.clear();
  Closed = false;
  return {};
}

void PendingOutput::Abandon(bool keepPartial) {
  // The access is widened before the move, while the handle is ours; the
  // move fails when any entry has the final name by then.
  if (keepPartial && Output.IsOpen()) Output.GrantDefaultAccess();
  if (keepPartial && Output.IsOpen()) Held = Output.KeepHeld();
  Output.Close();
  Closed = false;
  if (TempPath.empty()) return;
  if (!keepPartial || platform::MoveIntoPlace(TempPath, Final, false)) platform::RemoveFile(TempPath);
  Held.Close();
  platform::SetHardStopFile({});
  TempPath.clear();
  Final.clear();
}
