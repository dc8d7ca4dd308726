// Tests of the maker library in process: a stop at any point of a run, and
// the checksum lines it writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TestFiles.h"
#include "maker/Maker.h"
#include "platform/Hash.h"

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


// Signs as a signing tool does: appends a certificate table and points the
// PE headers at it; or fails, or changes what it must not.
class SigningHost : public maker::MakeHost {
 public:
  enum class Does { Sign, Fail, ChangeFirstPiece, AppendAfterTable };
  explicit SigningHost(Does does) : What(does) {}
  bool StopRequested() override { return false; }
  bool Signs() const override { return true; }
  std::error_code Sign(const std::string& path) override {
    SignedPath = path;
    if (What == Does::Fail) return maker::MakeError::SigningFailed;
    testfiles::Bytes file = testfiles::ReadFile(path);
    if (file.size() % 8 != 0) return std::make_error_code(std::errc::invalid_argument);  // signing would pad
    const auto at = static_cast<std::uint32_t>(file.size());
    const testfiles::Bytes table = testfiles::Pattern(1507, 11);
    file.insert(file.end(), table.begin(), table.end());
    testfiles::SetCertificateTable(file, at, 1507);
    if (What == Does::ChangeFirstPiece) file[at - 1] ^= std::byte{1};
    if (What == Does::AppendAfterTable) file.push_back(std::byte{0});
    testfiles::WriteFile(path, file);
    return {};
  }
  Does What;
  std::string SignedPath;
};

struct SigningCase {
  const char* Name;
  SigningHost::Does Does;
  std::error_code Error;
};
void PrintTo(const SigningCase& c, std::ostream* os) { *os << c.Name; }

class MakerSigningTest : public testfiles::TempDirTest, public ::testing::WithParamInterface<SigningCase> {};

// The self-build file is signed under its temporary name before the
// checksum file is written, which lists it as signed; a signing that fails
// or changes the data leaves nothing.
TEST_P(MakerSigningTest, SignsBeforeTheChecksumFileIsWritten) {
  const SigningCase& c = GetParam();
  testfiles::Bytes stub = testfiles::FakeStub(4096);
  testfiles::SetCertificateTable(stub, 0, 0);  // a Windows program, not signed
  testfiles::WriteFile(Path("stub"), stub);
  const testfiles::Bytes data = testfiles::Pattern(100'000, 3);
  testfiles::WriteFile(Path("data.bin"), data);
  fs::create_directory(Path("out"));

  SigningHost host(c.Does);
  maker::SetMaker set(host);
  maker::HeaderFields fields;
  fields.FileName = "data.bin";
  maker::WriteReport report;
  ASSERT_FALSE(set.OpenStub(Path("stub").string()));
  ASSERT_FALSE(set.OpenInput(Path("data.bin").string()));
  ASSERT_FALSE(set.PlanCut({std::nullopt, 3, std::nullopt}));
  ASSERT_FALSE(set.SetDestination(Path("out/Set.exe").string(), false, true));
  const maker::Outcome outcome = set.Write(fields, report);
  EXPECT_NE(host.SignedPath, Path("out/Set.exe").string()) << "signed under its temporary name";
  EXPECT_EQ(outcome.Error, c.Error) << outcome.Error.message();
  if (c.Error) {
    EXPECT_TRUE(fs::is_empty(Path("out")));
    return;
  }
  const testfiles::Bytes self = testfiles::ReadFile(Path("out/Set.exe"));
  EXPECT_EQ((self.size() - 1507) % 8, 0u);
  const std::string sums = [&] {
    const testfiles::Bytes bytes = testfiles::ReadFile(Path("out/Set.sha256"));
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }();
  // The digest listed is that of the signed file, as sha256sum gives it.
  platform::Sha256 hash;
  hash.Update(self);
  std::error_code ec;
  EXPECT_THAT(sums, HasSubstr(platform::HexOf(hash.Final(ec)) + "  Set.exe\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Signing, MakerSigningTest,
    ::testing::Values(SigningCase{"Signed", SigningHost::Does::Sign, {}},
                      SigningCase{"CommandFails", SigningHost::Does::Fail, maker::MakeError::SigningFailed},
                      SigningCase{"FirstPieceChanged", SigningHost::Does::ChangeFirstPiece,
                                  maker::MakeError::SigningChangedData},
                      SigningCase{"BytesAfterTheTable", SigningHost::Does::AppendAfterTable,
                                  maker::MakeError::SigningChangedData}));

}  // namespace
