// The texts the main window and the Locate File dialog make up from what a
// rebuild is about (names, folders, sizes), the same in every backend.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace texts {

// A byte count as people read it: "812 bytes", "9.8 KiB", "300 MiB".
std::string SizeText(std::int64_t bytes);
// The file the window rebuilds, and how far a rebuild of it is: done of
// total, and the time left once it can be estimated (after elapsedMs).
std::string Rebuilds(std::string_view name, std::int64_t total);
std::string Progress(std::string_view name, std::int64_t done, std::int64_t total, std::uint32_t elapsedMs);

// Asked before a rebuild would replace a file the user has; No is the default.
std::string ReplaceQuestion(std::string_view name, std::string_view folder);
// Added to the message that ends a rebuild that placed nothing.
std::string NothingWritten(std::string_view name);

// The Locate File dialog's question for the piece file name; after an
// answer that named no file, said so.
std::string WhereIsPiece(std::string_view name, bool noFileThere);
// Why a rebuild could not start: a piece not given, the self-build file
// cut off, a file that takes the set past the size the header gives.
std::string PieceMissing(std::string_view name);
std::string SelfBuildFileShort(std::string_view name);
std::string PieceTooLong(std::string_view name, bool selfBuildFile);

// What Delete After Build deleted, and what it could not delete (file names).
std::string Deleted(const std::vector<std::string>& names);
std::string NotDeleted(const std::vector<std::string>& names);

}  // namespace texts
