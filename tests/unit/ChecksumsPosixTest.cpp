// The checksum file format against sha256sum itself: names with a backslash,
// a line feed and a carriage return, which no Windows file name can hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "TestFiles.h"
#include "container/Checksums.h"
#include "platform/Hash.h"

namespace fs = std::filesystem;
using checksums::NameRule;

namespace {

// The SHA-256 of the single byte "x".
const std::string HashX = "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881";

// Names with a backslash, a line feed and a carriage return, written by
// sha256sum itself: each is read back under its own name, and the line this
// program writes for it is the line sha256sum wrote.
class ChecksumsFromSha256sum : public testfiles::TempDirTest {};

TEST_F(ChecksumsFromSha256sum, EveryNameItWritesIsReadBack) {
  if (!fs::exists("/usr/bin/sha256sum")) GTEST_SKIP() << "no sha256sum here";
  const std::vector<std::string> names = {"plain.001", "back\\slash", "line\nfeed", "carriage\rreturn",
                                          "all\\three\r\n", "\\lead", "star*.002", " lead space"};
  for (const auto& name : names) testfiles::WriteFile(Path(name), testfiles::ToBytes("x"));
  testfiles::RunSetup sha256sum;
  sha256sum.Tool = "/usr/bin/sha256sum";
  std::vector<std::string> args{"--"};
  args.insert(args.end(), names.begin(), names.end());
  const testfiles::RunResult run = testfiles::RunTool(args, Dir, sha256sum);
  ASSERT_EQ(run.Exit, 0) << testfiles::Describe(run);
  const std::string& text = run.Out;

  const checksums::Parsed parsed = checksums::Parse(text, NameRule::Exact);
  EXPECT_EQ(parsed.MalformedLine, 0u) << text;
  EXPECT_EQ(parsed.Entries.size(), names.size());
  std::string written;
  for (const auto& name : names) {
    const checksums::Entry* entry = checksums::Find(parsed, name, NameRule::Exact);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(platform::HexOf(entry->Digest), HashX);
    written += checksums::Line(HashX, name);
  }
  EXPECT_EQ(written, text);
}

}  // namespace
