// The texts the main window and the Locate File dialog make up from what a
// rebuild is about (names, folders, sizes), the same in every backend.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "rebuild/Rebuild.h"

namespace texts {

// The parts one after another. One call instead of a chain of operator+,
// each of which would leave its own temporary behind in the Windows stub.
std::string Cat(std::initializer_list<std::string_view> parts);

// A byte count as people read it: "812 bytes", "9.8 KiB", "300 MiB".
std::string SizeText(std::int64_t bytes);
// The file the window rebuilds, and how far a rebuild of it is: done of
// total, and the time left once it can be estimated (after elapsedMs).
std::string Rebuilds(std::string_view name, std::int64_t total);
std::string Progress(std::string_view name, std::int64_t done, std::int64_t total, std::uint32_t elapsedMs);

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

}  // namespace texts
