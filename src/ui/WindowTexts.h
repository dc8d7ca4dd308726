// The texts the main window and the Locate File dialog make up from what a
// rebuild is about (names, folders, sizes), the same in every backend.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "rebuild/Rebuild.h"

namespace texts {

// The parts one after another. One call instead of a chain of operator+,
// each of which would leave its own temporary behind in the Windows stub.
std::string Cat(std::initializer_list<std::string_view> parts);

// Asked before a rebuild would replace a file the user has; No is the default.
std::string ReplaceQuestion(std::string_view name, std::string_view folder);
// A new line saying that nothing was written under the name, for the
// message that ends a rebuild that placed nothing.
std::string NothingWritten(std::string_view name);
// The Locate File dialog's question for the piece file name; after an
// answer that named no file, said so.
std::string WhereIsPiece(std::string_view name, bool noFileThere);
// Why a rebuild could not start, from the search for its pieces: a piece
// not given, the self-build file cut off, a file that takes the set past
// the size the header gives.
std::string SetProblem(const PieceSearch& search, const std::string& selfPath);

// A new line naming what Delete After Build deleted of the pieces: the
// first and the last; or the first it could not delete.
std::string Deleted(const std::vector<std::string>& pieces);

}  // namespace texts
