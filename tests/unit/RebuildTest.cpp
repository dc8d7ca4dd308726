// A whole rebuild without a window: load the header, check and create the
// Build To folder, join the pieces, delete them.
#include <gtest/gtest.h>

#include "RecordingHost.h"
#include "TestFiles.h"
#include "rebuild/Messages.h"
#include "rebuild/Rebuild.h"

namespace {

namespace fs = std::filesystem;
using testfiles::Bytes;

// Used both as the stub length given to WriteSplit and as the session's HeaderOffset; the two must
// agree for LoadHeader to find the header.
constexpr std::int32_t StubSize = 8192;

using RebuildTest = testfiles::TempDirTest;

TEST_F(RebuildTest, FromSelfBuildFileToRebuiltFileAndNoPiecesLeft) {
  const Bytes original = testfiles::Pattern(250'000, 77);
  const SelfBuildHeader header = testfiles::MakeHeader("Photos.zip", static_cast<std::int32_t>(original.size()),
                                                       "Holiday photos", "All of them\r\nin one file");
  const std::string selfPath = Path("Photos.exe").string();
  // The four sizes must add up to the original's length: 1000 + 100,000 + 100,000 + 49,000 =
  // 250,000.
  testfiles::WriteSplit(selfPath, StubSize, header, original, {1000, 100'000, 100'000, 49'000});
  const Bytes selfBefore = testfiles::ReadFile(selfPath);

  RebuildSession session;
  session.SelfPath = selfPath;
  session.HeaderOffset = StubSize;
  testfiles::RecordingHost host(&session);
  host.BuildTo = Path("rebuilt/photos/2024").string();
  // One answer for the one question expected: the Build To folder does not exist yet, so
  // CheckTarget asks before creating it.
  host.Answers = {true};

  LoadHeader(session, host);
  ASSERT_TRUE(host.Log.empty());
  EXPECT_EQ(session.Header.Title.View(), "Holiday photos");
  ASSERT_TRUE(CheckTarget(host));
  const std::string output = FormOutputPath(host.BuildToText(), session.Header.FileName.View());
  // Both sides are normalized so that only the place counts, not how the separators are spelled.
  EXPECT_EQ(fs::path(output).lexically_normal(), Path("rebuilt/photos/2024/Photos.zip").lexically_normal());
  ASSERT_TRUE(JoinPieces(session, host, output));
  // Only after a successful join, since the pieces are the source of the output.
  DeletePieces(session);

  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(output), original));
  // Deleting the pieces must leave the self-build file itself byte for byte as it was.
  EXPECT_EQ(testfiles::ReadFile(selfPath), selfBefore);
  std::vector<std::string> files;
  for (const auto& [path, what] : testfiles::SnapshotTree(Dir))
    if (what != "folder") files.push_back(path);
  EXPECT_EQ(files, (std::vector<std::string>{"Photos.exe", "rebuilt/photos/2024/Photos.zip"}));
  // The positions are the running sums of the four sizes: 0, 1000, 101,000, 201,000, 250,000.
  EXPECT_EQ(host.Log, (std::vector<std::string>{"ask:" + std::string(messages::AskBuildDir), "busy:on",
                                                "range:250000", "pos:0", "pending", "pos:1000", "pending",
                                                "pos:101000", "pending", "pos:201000", "pending", "pos:250000",
                                                "pending", "busy:off"}));
}

}  // namespace
