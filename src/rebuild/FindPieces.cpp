// Every piece file a rebuild will read, found before anything is written,
// and the sizes of the set checked against the header's.
#include <limits>

#include "container/PieceNames.h"
#include "rebuild/Rebuild.h"

namespace {

// The length of the file at path, or -1 where it cannot be measured (the
// rebuild then says why).
std::int64_t LengthOf(const std::string& path) {
  std::error_code ec;
  platform::File file = platform::File::OpenRead(path, platform::Sharing::Read, ec);
  const std::int64_t length = ec ? -1 : file.Length(ec);
  return ec ? -1 : length;
}

}  // namespace

bool LooksCutOff(std::int64_t first, std::int64_t pieceOneLength, std::int64_t lacking) {
  return lacking > 0 && pieceOneLength >= 0 && first < pieceOneLength && lacking <= pieceOneLength - first + 1;
}

PieceSearch FindPieces(const RebuildSession& session, RebuildHost& host) {
  PieceSearch search;
  const std::int64_t total = session.Header.TotalSize();
  const std::int64_t selfLength = LengthOf(session.SelfPath);
  const std::int64_t first = selfLength - session.HeaderOffset - HeaderSize;
  // What cannot be measured, the rebuild reports (error 11 or 30).
  if (selfLength < 0 || first < 0 || total < 0) return search;
  if (first > total) {
    search.Outcome = PieceSearch::TooLong;
    search.Problem = session.SelfPath;
    return search;
  }
  const auto stops = platform::NativePathRules.ExtensionStops;
  std::string lastFolder;  // where the last piece that was not beside it was found
  std::int64_t pieceOne = -1;
  for (std::int64_t held = first; held < total;) {
    const auto n = static_cast<std::int32_t>(search.Found.size() + 1);
    if (n == std::numeric_limits<std::int32_t>::max()) return search;
    const std::string expected = PieceFileName(session.SelfPath, n, stops);
    std::string path = expected;
    if (!platform::FileExists(path)) {
      path = lastFolder.empty() ? std::string() : platform::Joined(lastFolder, platform::FileNameOf(expected));
      if (path.empty() || !platform::FileExists(path)) {
        // The set ends here, short by what the first piece lacks: the
        // self-build file was cut off, and no piece after the last exists.
        if (n > 1 && LooksCutOff(first, pieceOne, total - held) &&
            !platform::FileExists(PieceFileName(session.SelfPath, n + 1, stops))) {
          search.Outcome = PieceSearch::SelfBuildFileShort;
          search.Problem = session.SelfPath;
          return search;
        }
        path = host.LocatePiece(expected);
        if (path.empty()) {
          search.Outcome = PieceSearch::Missing;
          search.Problem = expected;
          return search;
        }
        lastFolder = platform::FolderOf(path);
      }
    }
    const std::int64_t length = LengthOf(path);
    search.Found.push_back({expected, path});
    if (length < 0) return search;
    if (n == 1) pieceOne = length;
    held += length;
    if (held > total) {
      search.Outcome = PieceSearch::TooLong;
      search.Problem = path;
      return search;
    }
  }
  return search;
}
