// Surveying the piece files of a set.
#include "joiner/Pieces.h"

#include "container/HeaderText.h"
#include "container/PieceNames.h"
#include "platform/Platform.h"
#include "rebuild/ChecksumFile.h"

namespace joiner {

// Adds up lengths from first until total is reached: with first 400, total 1000 and two pieces of
// 300, the walk ends after n = 2. Where first already covers total, the result is empty. A last
// piece that is too long also ends the walk, and Survey's comparison of sizes shows it.
std::vector<PieceState> SurveyPieces(const std::string& selfPath, const std::string& piecesDir, std::int64_t first,
                                     std::int64_t total) {
  std::vector<PieceState> pieces;
  std::int64_t sum = first;
  for (std::int32_t n = 1; sum < total && n < 100'000; ++n) {
    PieceState piece;
    const std::string beside = PieceFileName(selfPath, n, platform::NativePathRules.ExtensionStops);
    piece.Name = FileNameOf(beside);
    for (const std::string& path : {beside, piecesDir.empty() ? std::string() : Joined(piecesDir, piece.Name)}) {
      if (path.empty() || !platform::FileExists(path)) continue;
      std::error_code ec;
      platform::File file = platform::File::OpenRead(path, platform::Sharing::Read, ec);
      // A file that exists but cannot be opened counts as not found here, and the next folder is
      // tried; UnreadablePiece gives the reason.
      if (ec) continue;
      piece.Length = file.Length(ec);
      piece.Path = path;
      break;
    }
    // The missing piece is recorded too, with an empty Path, because Survey sets Missing from it.
    // Its length of -1 must not reach the sum, so the walk stops first.
    pieces.push_back(piece);
    if (piece.Path.empty()) break;
    sum += piece.Length;
  }
  return pieces;
}

Failure UnreadablePiece(const std::string& expectedPath, const std::string& piecesDir) {
  const std::string elsewhere = piecesDir.empty() ? std::string() : Joined(piecesDir, FileNameOf(expectedPath));
  for (const std::string& path : {expectedPath, elsewhere}) {
    std::error_code ec;
    if (path.empty() || platform::EntryAt(path, ec) == platform::EntryKind::Missing) continue;
    // Opened only for the error it gives; an entry that opens is passed over.
    if (!ec) platform::File::OpenRead(path, platform::Sharing::Read, ec);
    if (ec) return {ec, path};
  }
  return {};
}

SetInfo Survey(const std::string& selfPath, const std::string& piecesDir, const Located& at) {
  SetInfo info;
  info.First = at.FirstPiece();
  info.Pieces = SurveyPieces(selfPath, piecesDir, info.First, at.Header.TotalSize());
  info.Present = info.First;
  for (const auto& piece : info.Pieces) {
    if (piece.Path.empty()) info.Missing = true;
    else info.Present += piece.Length;
  }
  // Equality, not "at least": 400 + 300 + 350 against a total of 1000 has nothing missing and is
  // still not complete.
  info.Complete = !info.Missing && info.Present == at.Header.TotalSize();
  if (std::string sums = ChecksumFilePath(selfPath); platform::EntryAt(sums) != platform::EntryKind::Missing)
    info.ChecksumPath = std::move(sums);
  const OutputName name = NativeOutputFileName(at.Header.FileName.View());
  info.NameUsable = name.Accepted();
  info.NameProblem = name.Problem;
  return info;
}

}  // namespace joiner
