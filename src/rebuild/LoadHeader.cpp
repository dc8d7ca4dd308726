// Loading the header from behind the stub.
#include "rebuild/Messages.h"
#include "rebuild/Rebuild.h"

namespace {

bool ReadHeader(RebuildSession& session) {
  std::error_code ec;
  platform::File file = platform::File::OpenRead(session.SelfPath, platform::Sharing::Read, ec);
  if (ec) return false;
  // The seek's result is not tested: a position at or past the end shows up
  // as a short read.
  (void)file.Seek(session.HeaderOffset);
  const std::size_t got = file.Read(&session.Header, sizeof session.Header, ec);
  if (ec || got != sizeof session.Header) return false;
  const std::int64_t position = file.Position(ec);
  if (ec) return false;
  session.FirstPieceOffset = static_cast<std::int32_t>(position);
  return true;
}  // the file is closed here on every path, before any message

}  // namespace

bool LoadHeader(RebuildSession& session, RebuildHost& host) {
  if (ReadHeader(session)) return true;
  host.ShowInfo(messages::Error10);
  return false;
}
