// Test support that runs on every system: a temporary folder per test,
// snapshots of a folder, the files a process holds open, and self-build files
// put together byte by byte.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "TestBytes.h"
#include "container/SelfBuildHeader.h"

namespace testfiles {

// Equality of two byte strings that names the first difference instead of
// printing megabytes.
::testing::AssertionResult SameBytes(const Bytes& actual, const Bytes& expected);

// Writes FakeStub(stubSize), the header and the first piece to path.
void WriteSelfBuild(const std::filesystem::path& path, std::size_t stubSize, const SelfBuildHeader& header,
                    const Bytes& firstPiece);
// Cuts original into consecutive parts of the given lengths, which must add
// up to its size: the first part becomes the first piece of a self-build file
// at selfPath, the others the piece files .001, .002, ... beside it.
void WriteSplit(const std::filesystem::path& selfPath, std::size_t stubSize, const SelfBuildHeader& header,
                const Bytes& original, const std::vector<std::size_t>& lengths);
// The path of piece file n beside selfPath, with '/' paths.
std::filesystem::path PiecePath(const std::filesystem::path& selfPath, std::int32_t n);

// Every entry below dir (symbolic links not followed), by its path below dir
// with '/' between names, with what it holds: a file's bytes, a link's
// target, or a mark for a folder. Two snapshots are
// equal when nothing below dir was created, removed or changed.
using TreeSnapshot = std::map<std::string, std::string>;
TreeSnapshot SnapshotTree(const std::filesystem::path& dir);

// The paths under dir that this process holds open. On Linux these are read
// from /proc/self/fd; on Windows they are the files that cannot be opened
// without sharing (in a test, only the test's own process holds them).
std::vector<std::string> OpenFilesUnder(const std::filesystem::path& dir);
// Whether this process holds the file at path open.
bool IsOpenInProcess(const std::filesystem::path& path);
// Whether this process holds open the output at path or the temporary file
// that a rebuild writes beside it (".NAME.xxxxxxxx.part").
bool IsOutputOpen(const std::filesystem::path& path);
// The temporary files of a rebuild into path that are in its folder.
std::vector<std::filesystem::path> TemporaryOutputs(const std::filesystem::path& path);

// A fresh, empty folder for each test (in the system's temporary folder, named
// after the test and the process), removed afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::filesystem::path Path(std::string_view name) const { return Dir / name; }
  std::filesystem::path Dir;
};

}  // namespace testfiles
