// Every piece file a rebuild will read, found before anything is written,
// and the sizes of the set checked against the header's.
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
  const auto stops = platform::NativePathRules.ExtensionStops;
  const std::int64_t total = session.Header.TotalSize();
  const std::int64_t first = LengthOf(session.SelfPath) - session.HeaderOffset - HeaderSize;
  // What cannot be measured is left to the rebuild, which says why (error
  // 11 or 30).
  const bool measured = first >= 0 && total >= 0;
  std::int64_t held = first;
  std::int64_t pieceOne = -1;
  std::string folder;  // where the last piece that was not beside it was found
  for (std::int32_t n = 1; measured && held < total; ++n) {
    const std::string expected = PieceFileName(session.SelfPath, n, stops);
    std::string path = expected;
    if (!platform::FileExists(path) &&
        (folder.empty() || !platform::FileExists(path = folder + platform::FileNameOf(expected)))) {
      // The set ends here, short by what the first piece lacks: the
      // self-build file was cut off, and no piece after the last exists.
      search.Problem = session.SelfPath;
      search.Outcome = PieceSearch::SelfBuildFileShort;
      if (LooksCutOff(first, pieceOne, total - held) && !platform::FileExists(PieceFileName(session.SelfPath, n + 1, stops)))
        return search;
      search.Problem = expected;
      search.Outcome = PieceSearch::Missing;
      if ((path = host.LocatePiece(expected)).empty()) return search;
      search.Outcome = PieceSearch::Complete;
      folder = platform::FolderOf(path);
    }
    const std::int64_t length = LengthOf(path);
    if (length < 0) break;
    if (n == 1) pieceOne = length;
    held += length;
    search.Found.push_back(std::move(path));
  }
  if (measured && held > total) {
    search.Outcome = PieceSearch::TooLong;
    search.Problem = search.Found.empty() ? session.SelfPath : search.Found.back();
  }
  return search;
}
