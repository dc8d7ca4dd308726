// The Build To folder check (messages, question, focus, folders created).
// TargetFolderPosixTest.cpp has the output path formed from the folder and
// the header's file name by the POSIX rules (tests/win32 the Windows ones).
#include <gtest/gtest.h>

#include <functional>

#include "RecordingHost.h"
#include "TestFiles.h"
#include "rebuild/Messages.h"
#include "rebuild/Rebuild.h"

namespace {

namespace fs = std::filesystem;

const std::string Ask = "ask:" + std::string(messages::AskBuildDir);
const std::string NoTarget = "info:" + std::string(messages::NoTargetDir);
const std::string Unable = "info:" + std::string(messages::UnableToBuildDir);

// Table rows print as their names (gtest would dump their bytes).
template <class Row>
  requires requires(const Row& row) { row.Name; }
void PrintTo(const Row& row, std::ostream* os) {
  *os << row.Name;
}

struct TargetCase {
  const char* Name;
  // Prepares the folder and returns the Build To text.
  std::function<std::string(const fs::path& dir)> Prepare;
  std::deque<bool> Answers;
  bool Result;
  std::vector<std::string> Log;
  std::vector<std::string> FoldersAfter = {};  // below the test folder, when the check may create any
};

class CheckTargetTest : public testfiles::TempDirTest, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(CheckTargetTest, AcceptsOnlyAFolderThatExistsInTheEnd) {
  const TargetCase& c = GetParam();
  testfiles::RecordingHost host;
  host.BuildTo = c.Prepare(Dir);
  host.Answers = c.Answers;
  const bool creates = c.Answers.size() == 1 && c.Answers.front();
  const testfiles::TreeSnapshot before = testfiles::SnapshotTree(Dir);

  EXPECT_EQ(CheckTarget(host), c.Result);

  EXPECT_EQ(host.Log, c.Log);
  if (!creates) {
    EXPECT_TRUE(testfiles::SnapshotTree(Dir) == before) << "nothing may change without a Yes";
  } else {
    std::vector<std::string> folders;
    for (const auto& [path, what] : testfiles::SnapshotTree(Dir))
      if (what == "folder") folders.push_back(path);
    EXPECT_EQ(folders, c.FoldersAfter);
  }
}

std::string Under(const fs::path& dir, std::string_view rest) { return dir.string() + "/" + std::string(rest); }

std::string WithFile(const fs::path& dir, std::string_view file, std::string_view rest) {
  testfiles::WriteFile(dir / file, testfiles::ToBytes("in the way"));
  return Under(dir, rest);
}

INSTANTIATE_TEST_SUITE_P(
    BuildTo, CheckTargetTest,
    ::testing::Values(
        TargetCase{"Empty", [](auto&) { return std::string(); }, {}, false, {NoTarget, "focus"}},
        // Spaces are a name like any other: the folder test, not the empty-box message.
        TargetCase{"Spaces", [](auto&) { return std::string("   "); }, {false}, false, {Ask, "focus"}},
        TargetCase{"ExistingFolder",
                   [](auto& dir) {
                     fs::create_directory(dir / "out");
                     return Under(dir, "out");
                   },
                   {}, true, {}},
        TargetCase{"ExistingFolderWithSlash",
                   [](auto& dir) {
                     fs::create_directory(dir / "out");
                     return Under(dir, "out/");
                   },
                   {}, true, {}},
        TargetCase{"Root", [](auto&) { return std::string("/"); }, {}, true, {}},
        TargetCase{"MissingAndNo", [](auto& dir) { return Under(dir, "a/b/c"); }, {false}, false, {Ask, "focus"}},
        TargetCase{"ThreeMissingLevels", [](auto& dir) { return Under(dir, "a/b/c"); }, {true}, true, {Ask},
                   {"a", "a/b", "a/b/c"}},
        TargetCase{"ThreeMissingLevelsWithSlash", [](auto& dir) { return Under(dir, "a/b/c/"); }, {true}, true,
                   {Ask}, {"a", "a/b", "a/b/c"}},
        TargetCase{"DoubledSeparators", [](auto& dir) { return Under(dir, "a//b"); }, {true}, true, {Ask},
                   {"a", "a/b"}},
        TargetCase{"AFileOfThatName", [](auto& dir) { return WithFile(dir, "out", "out"); }, {true}, false,
                   {Ask, Unable, "focus"}, {}},
        TargetCase{"AFileHigherUp", [](auto& dir) { return WithFile(dir, "out", "out/sub/deeper"); }, {true},
                   false, {Ask, Unable, "focus"}, {}},
        // Folders made above the level that fails stay.
        TargetCase{"NameTooLongBelowANewFolder",
                   [](auto& dir) { return Under(dir, "new/" + std::string(300, 'n') + "/x"); }, {true}, false,
                   {Ask, Unable, "focus"}, {"new"}}),
    [](const auto& p) { return std::string(p.param.Name); });

}  // namespace
