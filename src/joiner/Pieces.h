// The piece files of a set as far as they can be known without reading
// them, and what a self-build file holds (for --info), as data.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "joiner/Locate.h"
#include "platform/Platform.h"
#include "rebuild/Rebuild.h"

namespace joiner {

// Paths as this system splits them: the last component, and a name put
// into a folder.
using platform::FileNameOf;
using platform::Joined;

struct PieceState {
  std::string Name;
  std::string Path;  // where it was found; empty when missing
  std::int64_t Length = -1;
};

// The piece files a rebuild of selfPath would read, beside it or in
// piecesDir, up to the first that is missing.
std::vector<PieceState> SurveyPieces(const std::string& selfPath, const std::string& piecesDir, std::int64_t first,
                                     std::int64_t total);

// A piece the rebuild did not find at expectedPath (or in piecesDir) whose
// name is there all the same: the first such entry and why it cannot be
// read (a folder, no permission). Empty where the piece is truly missing.
Failure UnreadablePiece(const std::string& expectedPath, const std::string& piecesDir);

// What a self-build file holds and which of its pieces are there.
struct SetInfo {
  std::vector<PieceState> Pieces;
  std::int64_t First = 0;    // the first piece's length
  std::int64_t Present = 0;  // bytes in the first piece and the pieces found
  bool Missing = false;      // a piece file is missing
  bool Complete = false;     // nothing missing and the pieces hold the total exactly
  std::string ChecksumPath;  // the checksum file beside it; empty when there is none
  bool NameUsable = false;   // the header's file name can be rebuilt under here
  std::string_view NameProblem;
};
SetInfo Survey(const std::string& selfPath, const std::string& piecesDir, const Located& at);

// Whether a self-build file looks cut off in its first piece (rebuild/).
using ::LooksCutOff;

}  // namespace joiner
