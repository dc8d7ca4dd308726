// The piece joiner on byte-built self-build files, as every system runs it
// (natively and under Wine): complete joins, stops, and pieces asked for,
// with the order of every host call and the files left behind.
#include "JoinFixture.h"

namespace {

// --- Complete joins -------------------------------------------------------

struct CompleteCase {
  const char* Name;
  std::vector<std::size_t> Lengths;  // first piece, then piece files .001, ...
  bool OutputExists = false;
};

class JoinCompleteTest : public JoinFixture, public ::testing::WithParamInterface<CompleteCase> {};

TEST_P(JoinCompleteTest, RebuildsTheOriginalAndLooksNoFurther) {
  const CompleteCase& c = GetParam();
  std::size_t total = 0;
  for (auto n : c.Lengths) total += n;
  const Bytes original = testfiles::Pattern(total, 17);
  Split(original, c.Lengths);
  // A piece file behind the last one must be neither read nor asked for.
  const auto next = static_cast<std::int32_t>(c.Lengths.size());
  testfiles::WriteFile(Piece(next), testfiles::Pattern(64, 99));
  if (c.OutputExists) testfiles::WriteFile(Output(), testfiles::Pattern(total + 5000, 3));
  const testfiles::TreeSnapshot before = testfiles::SnapshotTree(Dir);

  ASSERT_TRUE(Join());

  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Output()), original));
  EXPECT_EQ(host.Log, CompleteLog(c.Lengths));
  std::vector<std::string> used;
  for (std::int32_t n = 1; n < next; ++n) used.push_back(Piece(n));
  EXPECT_EQ(session.UsedPieces, used);
  EXPECT_FALSE(session.StopRequested);
  // The join reads its inputs and leaves them as they were.
  testfiles::TreeSnapshot after = testfiles::SnapshotTree(Dir);
  after.erase("out.bin");
  testfiles::TreeSnapshot beforeInputs = before;
  beforeInputs.erase("out.bin");
  EXPECT_TRUE(after == beforeInputs);
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, JoinCompleteTest,
    ::testing::Values(CompleteCase{"ThreePieceFiles", {1000, 2000, 3000}},
                      CompleteCase{"FirstPieceAlone", {5000}},
                      CompleteCase{"EmptyFirstPiece", {0, 700, 300}},
                      CompleteCase{"NothingAtAll", {0}},
                      CompleteCase{"EmptyPieceFileInBetween", {100, 0, 50}},
                      CompleteCase{"FirstPieceSpansCopyBuffers", {2 * CopyBufferSize + 1, 10}},
                      CompleteCase{"PiecesTenAndEleven", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
                      CompleteCase{"ExistingOutputIsRewritten", {100, 200}, true}),
    [](const auto& p) { return std::string(p.param.Name); });

INSTANTIATE_TEST_SUITE_P(
    AroundLargePieceThreshold, JoinCompleteTest,
    ::testing::Values(CompleteCase{"JustBelow", {7, 9'999'999, 3}}, CompleteCase{"AtThreshold", {7, 10'000'000, 3}},
                      CompleteCase{"JustAbove", {7, 10'000'001, 3}}),
    [](const auto& p) { return std::string(p.param.Name); });

// --- Stop ----------------------------------------------------------------

struct StopCase {
  const char* Name;
  int StopAtPause;
  std::size_t OutputLength;  // of the original's bytes
  std::size_t PiecesUsed;
  bool Complete;
};

class JoinStopTest : public JoinFixture, public ::testing::WithParamInterface<StopCase> {};

TEST_P(JoinStopTest, EndsBetweenPiecesWithoutAMessage) {
  const StopCase& c = GetParam();
  const Bytes original = testfiles::Pattern(600, 8);
  Split(original, {100, 200, 300});
  host.StopAtPause = c.StopAtPause;

  EXPECT_EQ(Join(), c.Complete);

  EXPECT_EQ(session.StopRequested, !c.Complete);
  // The calls of a complete join up to the pause of the stop, then the cursor off.
  std::vector<std::string> expected;
  int pauses = 0;
  for (const std::string& call : CompleteLog({100, 200, 300})) {
    if (call == "busy:off" || pauses == c.StopAtPause) break;
    expected.push_back(call);
    if (call == "pending") ++pauses;
  }
  expected.push_back("busy:off");
  EXPECT_EQ(host.Log, expected);
  ASSERT_TRUE(fs::is_regular_file(Output()));
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Output()), Prefix(original, c.OutputLength)));
  std::vector<std::string> used;
  for (std::size_t n = 1; n <= c.PiecesUsed; ++n) used.push_back(Piece(static_cast<std::int32_t>(n)));
  EXPECT_EQ(session.UsedPieces, used);
}

INSTANTIATE_TEST_SUITE_P(Pauses, JoinStopTest,
                         ::testing::Values(StopCase{"BeforeTheFirstPiece", 1, 0, 0, false},
                                           StopCase{"BeforePieceFile1", 2, 100, 0, false},
                                           StopCase{"BeforePieceFile2", 3, 300, 1, false},
                                           // A stop asked while the last piece was copied: nothing is placed.
                                           StopCase{"AfterTheLastPiece", 4, 600, 2, false}),
                         [](const auto& p) { return std::string(p.param.Name); });

// --- Pieces that are not where expected ------------------------------------

TEST_F(JoinFixture, AsksForMissingPiecesAndLooksBesideTheSelfBuildFileAgainAfterwards) {
  const Bytes original = testfiles::Pattern(1000, 21);
  Split(original, {100, 200, 300, 400});
  // Piece 1: a folder stands where the file should be. Piece 2: moved away.
  fs::create_directory(Path("elsewhere"));
  fs::rename(Piece(1), Path("elsewhere/first.bin"));
  fs::create_directory(Piece(1));
  fs::rename(Piece(2), Path("elsewhere/second.bin"));
  const std::string first = Path("elsewhere/first.bin").string();
  const std::string second = Path("elsewhere/second.bin").string();
  host.Locations = {first, second};

  ASSERT_TRUE(Join());

  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Output()), original));
  EXPECT_EQ(host.Log, (std::vector<std::string>{"busy:on", "range:1000", "pos:0", "pending", "pos:100", "pending",
                                                "locate:" + Piece(1), "pos:300", "pending", "locate:" + Piece(2),
                                                "pos:600", "pending", "pos:1000", "pending", "busy:off"}));
  EXPECT_EQ(session.UsedPieces, (std::vector<std::string>{first, second, Piece(3)}));
}

TEST_F(JoinFixture, PiecesThatOvershootKeepBeingAskedForUntilCancelled) {
  // TotalSize 15, but the pieces hold 10 + 10 + 5 bytes: the output passes
  // 15 inside piece 1 and never meets it.
  const Bytes original = testfiles::Pattern(25, 4);
  Split(original, {10, 10, 5}, 15);

  EXPECT_FALSE(Join());

  EXPECT_EQ(host.Log, (std::vector<std::string>{"busy:on", "range:15", "pos:0", "pending", "pos:10", "pending",
                                                "pos:20", "pending", "pos:25", "pending", "locate:" + Piece(3),
                                                "busy:off", Info(messages::Error30)}));
  // Every byte appended stays.
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Output()), original));
  EXPECT_EQ(session.UsedPieces, (std::vector<std::string>{Piece(1), Piece(2), ""}));
}

// The set's checksum file is one of its files: an output under its name
// (under any spelling of it where the file system ignores case) fails
// before anything is written, and the checksum file stays as it was.
TEST_F(JoinFixture, TheOutputNeverReplacesTheSetsChecksumFile) {
  Split(testfiles::Pattern(600, 97), {100, 200, 300});
  const Bytes sums = testfiles::ToBytes("the set's checksums\n");
  testfiles::WriteFile(Path("Photos.sha256"), sums);
  std::vector<std::string> names{"Photos.sha256"};
  if (platform::NativePathRules.WindowsNames) names.push_back("PHOTOS.Sha256");
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(Join(Path(name).string()));
    EXPECT_EQ(session.Failure.Error, JoinError::OutputIsAnInput);
    EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Path("Photos.sha256")), sums));
  }
}

}  // namespace
