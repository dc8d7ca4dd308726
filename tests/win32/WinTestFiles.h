// Test support for the Windows tests: a temporary folder per test, whole-file
// reads and writes, self-build files put together byte by byte.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "TestBytes.h"
#include "TestFiles.h"
#include "container/SelfBuildHeader.h"

namespace wintest {

// The byte helpers are shared with the Linux tests.
using testfiles::Bytes;
using testfiles::Concat;
using testfiles::FakeStub;
using testfiles::HeaderBytes;
using testfiles::MakeHeader;
using testfiles::Pattern;
using testfiles::ReadFile;
using testfiles::WriteFile;

// A file built beside this test program (the stub, a helper program).
std::filesystem::path BesideThisProgram(std::string_view name);

// The names in a folder, sorted: what a failed step may have left behind.
std::vector<std::string> EntriesIn(const std::filesystem::path& folder);

// A fresh, empty folder for each test (a Windows path with a drive letter),
// removed afterwards.
class TempDirTest : public testfiles::TempDirTest {
 protected:
  // The same as a string, as the program's own paths are spelled.
  std::string P(std::string_view name) const { return Path(name).string(); }
};

}  // namespace wintest
