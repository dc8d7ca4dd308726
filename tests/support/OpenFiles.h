// What the portable test support asks of the system it runs on: the files
// this process holds open, and the process's id. One implementation per
// system (OpenFilesPosix.cpp, OpenFilesWin32.cpp).
#pragma once

#include <filesystem>
#include <vector>

namespace testfiles {

// The files in folder (and in its folders below when recursive) that this
// process holds open, as canonical paths. Empty when folder does not exist.
std::vector<std::filesystem::path> OpenFilesIn(const std::filesystem::path& folder, bool recursive);

unsigned long ThisProcessId();

}  // namespace testfiles
