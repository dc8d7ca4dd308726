// The rebuild engine's host without a window.
#include "joiner/ConsoleHost.h"

#include "joiner/Pieces.h"
#include "platform/Interrupt.h"
#include "platform/Platform.h"

namespace joiner {

bool ConsoleHost::Progress(std::int64_t written) {
  if (Sink.ShowsProgress()) Sink.Progress(written, PieceName());
  return platform::InterruptCaught() == 0;
}

void ConsoleHost::SetProgressPosition(std::int32_t position) {
  // The result is dropped here; an interrupt reaches the session through ProcessPendingEvents
  // instead.
  Progress(position);
  if (position > 0) Sink.PieceDone(position, PieceName());
}

void ConsoleHost::ProcessPendingEvents() {
  if (platform::InterruptCaught() != 0) Session.StopRequested = true;
}

std::string ConsoleHost::LocatePiece(const std::string& expectedPath) {
  // Assignment discards the folders of an earlier search, so the list covers the latest piece
  // alone.
  LookedIn = {platform::FolderNamed(expectedPath)};
  if (!PiecesDir.empty()) {
    // Only the file name carries over: a/b.002 is tried as b.002 inside PiecesDir.
    const std::string there = Joined(PiecesDir, FileNameOf(expectedPath));
    if (platform::FileExists(there)) return there;
    LookedIn.push_back(PiecesDir);
  }
  MissingPiece = expectedPath;
  return {};
}

std::string ConsoleHost::PieceName() const {
  // Until a piece has been used, the self-build file itself is named.
  return Session.UsedPieces.empty() ? FileNameOf(Session.SelfPath) : FileNameOf(Session.UsedPieces.back());
}

}  // namespace joiner
