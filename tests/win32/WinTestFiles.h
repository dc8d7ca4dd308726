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

#include "container/SelfBuildHeader.h"

namespace wintest {

using Bytes = std::vector<std::byte>;

// n bytes of a repeatable pattern that differs with seed, so a piece out of
// place or a byte lost shows up in a comparison.
Bytes Pattern(std::size_t n, std::uint32_t seed = 1);
void WriteFile(const std::filesystem::path& path, const Bytes& content);
Bytes ReadFile(const std::filesystem::path& path);

// A file built beside this test program (the stub, a helper program).
std::filesystem::path BesideThisProgram(std::string_view name);

// A stand-in stub: size bytes holding a sealed length slot that records size.
Bytes FakeStub(std::size_t size);

// A header with the given fields; every other byte zero.
SelfBuildHeader MakeHeader(std::string_view fileName, std::int32_t totalSize, std::string_view title = {},
                           std::string_view info = {}, std::string_view targetDir = {});
Bytes HeaderBytes(const SelfBuildHeader& header);
Bytes Concat(std::initializer_list<const Bytes*> parts);

// A fresh, empty folder for each test (a Windows path with a drive letter),
// removed afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::filesystem::path Path(std::string_view name) const { return Dir / name; }
  // The same as a string, as the program's own paths are spelled.
  std::string P(std::string_view name) const { return Path(name).string(); }
  std::filesystem::path Dir;
};

}  // namespace wintest
