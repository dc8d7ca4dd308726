// The texts the windows make up.
#include "ui/WindowTexts.h"

namespace texts {

// The views may point into temporaries of the caller's expression: these live until the call is
// over, and the result is a copy.
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts) text.append(part.data(), part.size());
  return text;
}

std::string ReplaceQuestion(std::string_view name, std::string_view folder) {
  return Cat({name, " already exists in ", folder, ". Replace it?"});
}

std::string NothingWritten(std::string_view name) {
  // A refused output name arrives here empty and adds nothing to the box.
  return name.empty() ? std::string() : Cat({"\nNothing was written under the name ", name, "."});
}

std::string WhereIsPiece(std::string_view name, bool noFileThere) {
  return noFileThere ? Cat({"There is no file at that path. Where is ", name, "?"})
                     : Cat({name, " was not found. Where is it?"});
}

std::string SetProblem(const PieceSearch& search, const std::string& selfPath) {
  // The wording for every outcome but the two tested below; the caller asks only when the search
  // was not Complete.
  std::string_view why = " is missing, so the file cannot be rebuilt.";
  if (search.Outcome == PieceSearch::SelfBuildFileShort) why = " is shorter than its header says: get it again.";
  if (search.Outcome == PieceSearch::TooLong)
    why = search.Problem == selfPath ? " holds more than the whole file: it does not belong with its header."
                                     : " is longer than the rest of the file: it does not belong to this set.";
  return Cat({platform::FileNameOf(search.Problem), why});
}

std::string Deleted(const std::vector<std::string>& pieces) {
  // Run after DeletePieces: a piece still on disk counts as not deleted, and only the first such
  // piece is named.
  for (const std::string& piece : pieces)
    if (platform::FileExists(piece)) return Cat({"\nCould not delete ", platform::FileNameOf(piece), "."});
  if (pieces.empty()) return {};
  const std::string first = platform::FileNameOf(pieces.front());
  const std::string last = platform::FileNameOf(pieces.back());
  // Pieces x.001 to x.003 give "Deleted x.001 to x.003."; a single piece x.001 gives "Deleted
  // x.001."
  return Cat({"\nDeleted ", first, first == last ? "" : " to ", first == last ? "" : last, "."});
}

}  // namespace texts
