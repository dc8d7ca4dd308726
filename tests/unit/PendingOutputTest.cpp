// Outputs written beside their final names and moved into place: several
// completed first and placed together, as a set of files is written, and
// nothing of an output that is not placed stays behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <vector>

#include "TestFiles.h"
#include "rebuild/PendingOutput.h"

namespace {

namespace fs = std::filesystem;
using testfiles::Bytes;

class PendingOutputTest : public testfiles::TempDirTest {
 protected:
  std::string P(std::string_view name) const { return Path(name).string(); }
  // Opens an output for name and writes content into it.
  PendingOutput Written(std::string_view name, const Bytes& content) {
    PendingOutput output;
    EXPECT_FALSE(output.Open(P(name)));
    EXPECT_FALSE(output.File().Write(content.data(), content.size()));
    return output;
  }
};

TEST_F(PendingOutputTest, SeveralAreCompletedFirstAndThenPlacedTogether) {
  testfiles::WriteFile(Path("old.run"), testfiles::Pattern(10, 9));
  const Bytes program = testfiles::Pattern(300, 1), piece = testfiles::Pattern(200, 2);
  std::vector<PendingOutput> set;
  set.push_back(Written("old.run", program));
  set.push_back(Written("old.001", piece));
  EXPECT_EQ(set[0].FinalPath(), P("old.run"));
  ASSERT_FALSE(set[0].Flush(OutputAccess::Program));
  ASSERT_FALSE(set[1].Flush());
  for (PendingOutput& output : set) ASSERT_FALSE(output.Close());
  // Completed, and still nothing under the final names has changed.
  EXPECT_EQ(testfiles::ReadFile(Path("old.run")), testfiles::Pattern(10, 9));
  EXPECT_FALSE(fs::exists(Path("old.001")));

  for (PendingOutput& output : set) ASSERT_FALSE(output.Place(true));
  EXPECT_EQ(testfiles::ReadFile(Path("old.run")), program);
  EXPECT_EQ(testfiles::ReadFile(Path("old.001")), piece);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(static_cast<mode_t>(fs::status(Path("old.run")).permissions()), 0777 & ~mask);
  EXPECT_EQ(static_cast<mode_t>(fs::status(Path("old.001")).permissions()), 0666 & ~mask);
  EXPECT_TRUE(testfiles::TemporaryOutputs(Path("old.run")).empty());
  EXPECT_TRUE(testfiles::TemporaryOutputs(Path("old.001")).empty());
}

// A moved output is the new owner's alone: the one it came from removes
// nothing when it goes, and outputs never placed leave nothing behind,
// whether closed or still open.
TEST_F(PendingOutputTest, OnlyTheOwnerOfAMovedOutputRemovesIt) {
  testfiles::WriteFile(Path("kept.bin"), testfiles::Pattern(10, 9));
  {
    PendingOutput first = Written("new.bin", testfiles::Pattern(50, 1));
    PendingOutput moved(std::move(first));
    { const PendingOutput gone(std::move(first)); }
    EXPECT_EQ(testfiles::TemporaryOutputs(Path("new.bin")).size(), 1u);
    ASSERT_FALSE(moved.Flush());
    ASSERT_FALSE(moved.Close());

    PendingOutput open = Written("kept.bin", testfiles::Pattern(20, 2));
    EXPECT_EQ(testfiles::TemporaryOutputs(Path("kept.bin")).size(), 1u);
  }
  EXPECT_TRUE(testfiles::TemporaryOutputs(Path("new.bin")).empty());
  EXPECT_TRUE(testfiles::TemporaryOutputs(Path("kept.bin")).empty());
  EXPECT_FALSE(fs::exists(Path("new.bin")));
  EXPECT_EQ(testfiles::ReadFile(Path("kept.bin")), testfiles::Pattern(10, 9));
}

// Without replace a name taken since the start is left to its owner, and
// the output can still be given up with nothing in place.
TEST_F(PendingOutputTest, PlacingWithoutReplaceLeavesATakenNameAlone) {
  PendingOutput output = Written("out.bin", testfiles::Pattern(30, 1));
  ASSERT_FALSE(output.Flush());
  ASSERT_FALSE(output.Close());
  testfiles::WriteFile(Path("out.bin"), testfiles::Pattern(5, 7));
  EXPECT_EQ(output.Place(false), std::errc::file_exists);
  output.Abandon(false);
  EXPECT_EQ(testfiles::ReadFile(Path("out.bin")), testfiles::Pattern(5, 7));
  EXPECT_TRUE(testfiles::TemporaryOutputs(Path("out.bin")).empty());
}

}  // namespace
