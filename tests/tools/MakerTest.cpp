// Tests of the maker library in process: a stop at any point of a run, and
// the checksum lines it writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TestFiles.h"
#include "maker/Maker.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

// Answers "go on" a given number of times, then "stop".
class StopAfter : public maker::MakeHost {
 public:
  explicit StopAfter(int goOn) : Left(goOn) {}
  bool StopRequested() override { return Left-- <= 0; }

 private:
  int Left;
};

class MakerTest : public testfiles::TempDirTest {};

maker::Outcome RunAll(maker::SetMaker& set, const fs::path& dir, maker::WriteReport& report) {
  maker::HeaderFields fields;
  fields.FileName = "data.bin";
  maker::CutRequest cut;
  cut.PieceSize = 1200 * 1024;
  if (auto p = set.OpenStub((dir / "stub").string())) return p;
  if (auto p = set.OpenInput((dir / "data.bin").string())) return p;
  if (auto p = set.PlanCut(cut)) return p;
  if (auto p = set.SetDestination((dir / "out" / "Set.run").string(), true, true)) return p;
  return set.Write(fields, report);
}

// An earlier, longer set lies in the folder and is replaced. Stopped at
// every point where the maker asks, in turn, the folder is exactly as it was;
// once the run gets far enough, the new set is whole.
TEST_F(MakerTest, AStopAtAnyPointLeavesTheFolderAsItWas) {
  testfiles::WriteFile(Path("stub"), testfiles::FakeStub(4096));
  // Larger than the copy buffer, so that pieces take several chunks.
  testfiles::WriteFile(Path("data.bin"), testfiles::Pattern(3 * 1024 * 1024 + 5, 3));
  fs::create_directory(Path("out"));
  for (const char* name : {"Set.run", "Set.001", "Set.002", "Set.003", "Set.004", "Set.sha256"})
    testfiles::WriteFile(Path("out") / name, testfiles::ToBytes(name));
  const auto before = testfiles::SnapshotTree(Path("out"));

  int stops = 0;
  for (int goOn = 0; goOn < 1000; ++goOn) {
    StopAfter host(goOn);
    maker::SetMaker set(host);
    maker::WriteReport report;
    const maker::Outcome problem = RunAll(set, Dir, report);
    if (!problem) break;
    ++stops;
    SCOPED_TRACE(goOn);
    EXPECT_EQ(problem.Error, std::errc::operation_canceled) << problem.Error.message();
    ASSERT_EQ(testfiles::SnapshotTree(Path("out")), before);
  }
  EXPECT_GT(stops, 8) << "the maker asks at every stage and between chunks";
  // The earlier set's fourth piece may remain when the stop came during its
  // removal; the new set is there in every case.
  for (const char* name : {"Set.run", "Set.001", "Set.002", "Set.sha256"})
    EXPECT_NE(testfiles::ReadFile(Path("out") / name), testfiles::ToBytes(name)) << name;
}

}  // namespace
