// Writing an output under a temporary name and moving it into place.
#include "rebuild/PendingOutput.h"

#include "platform/HardStop.h"
#include "rebuild/Rebuild.h"

std::error_code PendingOutput::Open(const std::string& finalPath) {
  Abandon(false);
  if (platform::EntryAt(finalPath) == platform::EntryKind::Other) return JoinError::NotAFile;
  std::error_code ec;
  Output = platform::File::CreateTemporary(finalPath, TempPath, ec);
  if (ec) return ec;
  platform::SetHardStopFile(TempPath);
  FinalPath = finalPath;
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

std::error_code PendingOutput::Place(bool replace) {
  if (!Output.IsOpen()) return std::make_error_code(std::errc::bad_file_descriptor);
  // Another run must not take the closed file for a leftover before it is
  // in place.
  Held = Output.KeepHeld();
  if (std::error_code ec = Output.CloseChecked()) return ec;
  if (std::error_code ec = platform::MoveIntoPlace(TempPath, FinalPath, replace)) return ec;
  Held.Close();
  platform::SetHardStopFile({});
  TempPath.clear();
  FinalPath.clear();
  return {};
}

void PendingOutput::Abandon(bool keepPartial) {
  // The access is widened before the move, while the handle is ours; the
  // move fails when any entry has the final name by then.
  if (keepPartial && Output.IsOpen()) Output.GrantDefaultAccess();
  if (keepPartial && Output.IsOpen()) Held = Output.KeepHeld();
  Output.Close();
  if (TempPath.empty()) return;
  if (!keepPartial || platform::MoveIntoPlace(TempPath, FinalPath, false)) platform::RemoveFile(TempPath);
  Held.Close();
  platform::SetHardStopFile({});
  TempPath.clear();
  FinalPath.clear();
}
