// Signed Windows self-build files: where the first piece ends when a
// certificate table follows it, the rebuild and its checksum check of such
// a file, the tables that make a file damaged, and the maker's alignment of
// the first piece that keeps signing from padding it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "RecordingHost.h"
#include "TestFiles.h"
#include "container/StubImage.h"
#include "maker/Maker.h"
#include "platform/Hash.h"
#include "rebuild/ChecksumFile.h"
#include "rebuild/Messages.h"
#include "rebuild/Rebuild.h"
#include "rebuild/Verify.h"

namespace {

namespace fs = std::filesystem;
using testfiles::Bytes;

constexpr std::int32_t StubSize = 4096;
constexpr std::int64_t FirstPieceOffset = StubSize + HeaderSize;

std::string HexOf(const Bytes& bytes) {
  platform::Sha256 hash;
  hash.Update(std::as_bytes(std::span(bytes.data(), bytes.size())));
  std::error_code ec;
  const auto digest = hash.Final(ec);
  EXPECT_FALSE(ec);
  return platform::HexOf(digest);
}

// How a case places the certificate table, against a self-build file of
// stub, header, first piece (and padding) and the table itself.
struct TableCase {
  const char* Name;
  std::size_t First;    // the first piece's length
  std::size_t Padding;  // bytes between the first piece and the table
  std::uint8_t PadByte;
  std::int64_t TableAt;    // -1: right behind the padding; else a file offset
  std::uint32_t TableSize;
  std::size_t After;    // bytes appended behind the table
  bool Pe64;
  std::int32_t Total;   // the header's size
  std::int64_t Expected;  // where the first piece ends; -1: damaged
};

void PrintTo(const TableCase& c, std::ostream* os) { *os << c.Name; }

class SignedSelfBuildTest : public testfiles::TempDirTest, public ::testing::WithParamInterface<TableCase> {};

// The bytes of a self-build file as the case gives them; the table's bytes
// are a pattern, as no reader looks into them.
Bytes SignedFile(const TableCase& c) {
  Bytes file = testfiles::FakeStub(StubSize);
  const Bytes header = testfiles::HeaderBytes(testfiles::MakeHeader("out.bin", c.Total));
  file.insert(file.end(), header.begin(), header.end());
  const Bytes first = testfiles::Pattern(c.First, 7);
  file.insert(file.end(), first.begin(), first.end());
  file.insert(file.end(), c.Padding, std::byte{c.PadByte});
  const std::int64_t at = c.TableAt < 0 ? static_cast<std::int64_t>(file.size()) : c.TableAt;
  const Bytes table = testfiles::Pattern(c.TableSize, 9);
  file.insert(file.end(), table.begin(), table.end());
  file.insert(file.end(), c.After, std::byte{0x41});
  testfiles::SetCertificateTable(file, static_cast<std::uint32_t>(at), c.TableSize, c.Pe64);
  return file;
}

TEST_P(SignedSelfBuildTest, TheFirstPieceEndsWhereTheSignatureStarts) {
  const TableCase& c = GetParam();
  const Bytes bytes = SignedFile(c);
  testfiles::WriteFile(Path("Photos.exe"), bytes);
  std::error_code ec;
  platform::File file = platform::File::OpenRead(Path("Photos.exe").string(), platform::Sharing::Read, ec);
  ASSERT_FALSE(ec);
  const auto end = SelfBuildDataEnd(file, static_cast<std::int64_t>(bytes.size()), FirstPieceOffset, c.Total, ec);
  EXPECT_FALSE(ec) << ec.message();
  if (c.Expected < 0) {
    EXPECT_FALSE(end.has_value());
  } else {
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(*end, c.Expected);
  }
}

constexpr std::int64_t Behind(std::size_t first) { return FirstPieceOffset + static_cast<std::int64_t>(first); }

// First pieces of 1,003 bytes end the file (before the table) on a multiple
// of 8: 4,096 + 445 + 1,003 = 5,544.
INSTANTIATE_TEST_SUITE_P(
    Tables, SignedSelfBuildTest,
    ::testing::Values(
        TableCase{"SignedAtTheEnd", 1003, 0, 0, -1, 1500, 0, false, 5000, Behind(1003)},
        TableCase{"SignedAtTheEnd64", 1003, 0, 0, -1, 1500, 0, true, 5000, Behind(1003)},
        TableCase{"EmptyFirstPiece", 0, 0, 0, FirstPieceOffset, 64, 0, false, 5000, Behind(0)},
        TableCase{"BytesAppendedAfterSigning", 1003, 0, 0, -1, 1500, 10, false, 5000, -1},
        TableCase{"TablePointsOutsideTheFile", 1003, 0, 0, 1'000'000, 1500, 0, false, 5000, -1},
        TableCase{"TableOverlapsTheHeader", 1003, 0, 0, StubSize + 8, 1500, 0, false, 5000, -1},
        TableCase{"TableInsideTheStub", 1003, 0, 0, 1024, 64, 0, false, 5000, -1},
        // The whole file in the first piece, padded by signing: the zeros
        // are no part of it.
        TableCase{"PaddingBehindTheWholeFile", 1000, 3, 0, -1, 1500, 0, false, 1000, Behind(1000)},
        // With piece files the first piece is shorter than the total, and
        // zeros before the table are data.
        TableCase{"ZerosBeforeTheTableOfASplitFile", 1000, 3, 0, -1, 1500, 0, false, 5000, Behind(1003)},
        TableCase{"NonZeroBytesAreData", 1000, 3, 0x20, -1, 1500, 0, false, 1000, Behind(1003)}));

// The same bytes unsigned: the first piece runs to the file's end.
TEST_F(SignedSelfBuildTest, WithoutATableTheFirstPieceRunsToTheEnd) {
  TableCase c{"Unsigned", 1003, 0, 0, 0, 0, 0, false, 5000, 0};
  Bytes bytes = SignedFile(c);
  testfiles::SetCertificateTable(bytes, 0, 0);
  testfiles::WriteFile(Path("Photos.exe"), bytes);
  std::error_code ec;
  platform::File file = platform::File::OpenRead(Path("Photos.exe").string(), platform::Sharing::Read, ec);
  ASSERT_FALSE(ec);
  EXPECT_EQ(SelfBuildDataEnd(file, static_cast<std::int64_t>(bytes.size()), FirstPieceOffset, 5000, ec),
            static_cast<std::int64_t>(bytes.size()));
}

// A signed set rebuilds byte for byte, and its checksum check covers the
// signed self-build file as a whole while the rebuilt file leaves the
// signature out; in the rebuild's thread and beside it.
class SignedRebuildTest : public testfiles::TempDirTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    session.SelfPath = Path("Photos.exe").string();
    session.HeaderOffset = StubSize;
    session.FirstPieceOffset = StubSize + HeaderSize;
    session.Options.KeepIncomplete = false;
  }
  // The original cut into a first piece of first bytes and one piece file,
  // the self-build file signed with a table of tableSize bytes (and after
  // bytes behind it), and its checksum file listing what was signed.
  void MakeSignedSet(std::size_t first, std::uint32_t tableSize, std::size_t after = 0) {
    session.Header = testfiles::MakeHeader("out.bin", static_cast<std::int32_t>(Original.size()));
    testfiles::WriteSplit(session.SelfPath, StubSize, session.Header, Original, {first, Original.size() - first});
    Bytes self = testfiles::ReadFile(session.SelfPath);
    const auto at = static_cast<std::uint32_t>(self.size());
    const Bytes table = testfiles::Pattern(tableSize, 3);
    self.insert(self.end(), table.begin(), table.end());
    self.insert(self.end(), after, std::byte{0x41});
    testfiles::SetCertificateTable(self, at, tableSize);
    testfiles::WriteFile(session.SelfPath, self);
    const std::string sums = HexOf(self) + "  Photos.exe\n" + HexOf(testfiles::ReadFile(Path("Photos.001"))) +
                             "  Photos.001\n" + HexOf(Original) + "  out.bin\n";
    testfiles::WriteFile(Path("Photos.sha256"), testfiles::ToBytes(sums));
  }
  bool CheckedJoin() {
    Sums = ReadChecksumFile(session.SelfPath, "out.bin");
    EXPECT_EQ(Sums.Is, ChecksumFile::State::Ready);
    Verifier = std::make_unique<RebuildVerifier>(Sums.Lookup(), session.SelfPath, "out.bin");
    EXPECT_FALSE(Verifier->HashSelfHead(session.FirstPieceOffset, session.Header.TotalSize()));
    if (GetParam()) {
      EXPECT_TRUE(Verifier->HashBesideCopy());
    }
    session.Options.Observer = Verifier.get();
    const bool joined = JoinPieces(session, host, Path("out.bin").string());
    session.Options.Observer = nullptr;
    return joined;
  }

  const Bytes Original = testfiles::Pattern(9'000, 5);
  RebuildSession session;
  testfiles::RecordingHost host{&session};
  ChecksumFile Sums;
  std::unique_ptr<RebuildVerifier> Verifier;
};

TEST_P(SignedRebuildTest, RebuildsAndVerifiesASignedSet) {
  MakeSignedSet(5003, 1507);
  ASSERT_TRUE(CheckedJoin()) << session.Failure.Error.message();
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Path("out.bin")), Original));
  EXPECT_THAT(Verifier->Verified(), ::testing::ElementsAre("Photos.exe", "Photos.001", "out.bin"));
}

TEST_P(SignedRebuildTest, AChangedSignatureFailsTheSelfBuildFilesChecksum) {
  MakeSignedSet(5003, 1507);
  Bytes self = testfiles::ReadFile(session.SelfPath);
  self[self.size() - 10] ^= std::byte{1};  // inside the table: no byte of the rebuilt file
  testfiles::WriteFile(session.SelfPath, self);
  EXPECT_FALSE(CheckedJoin());
  EXPECT_EQ(Verifier->FailedWith(), ChecksumError::Mismatch);
  EXPECT_EQ(Verifier->FailedPath(), session.SelfPath);
  EXPECT_FALSE(fs::exists(Path("out.bin")));
}

TEST_P(SignedRebuildTest, BytesAppendedBehindTheSignatureAreRefused) {
  MakeSignedSet(5003, 1507, 16);
  session.Options.Observer = nullptr;
  EXPECT_FALSE(JoinPieces(session, host, Path("out.bin").string()));
  EXPECT_EQ(session.Failure.Error, JoinError::DamagedSignature);
  EXPECT_THAT(host.Log, ::testing::Contains("info:" + std::string(messages::DamagedSignature)));
  EXPECT_THAT(host.Log, ::testing::Not(::testing::Contains("info:" + std::string(messages::Error11))));
  EXPECT_FALSE(fs::exists(Path("out.bin")));
}

INSTANTIATE_TEST_SUITE_P(Threads, SignedRebuildTest, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "BesideTheCopy" : "InOneThread"; });

// The maker's plans for a Windows stub: the self-build file ends on a
// multiple of 8, and the pieces still make the input whole.
struct AlignCase {
  const char* Name;
  maker::CutRequest Cut;
  std::int64_t Total;
  std::int64_t StubLength;
  std::int64_t First;  // the first piece after alignment
};

void PrintTo(const AlignCase& c, std::ostream* os) { *os << c.Name; }

class AlignFirstPieceTest : public ::testing::TestWithParam<AlignCase> {};

TEST_P(AlignFirstPieceTest, EndsTheSelfBuildFileOnAMultipleOf8) {
  const AlignCase& c = GetParam();
  maker::Plan plan;
  ASSERT_FALSE(maker::MakePlan(c.Cut, c.Total, plan));
  maker::AlignFirstPiece(plan, c.StubLength + HeaderSize);
  EXPECT_EQ(plan.First, c.First);
  std::int64_t sum = plan.First;
  for (std::int64_t n = 1; n <= plan.Files; ++n) {
    EXPECT_GT(plan.FileSize(n), 0) << "piece file " << n;
    sum += plan.FileSize(n);
  }
  EXPECT_EQ(sum, c.Total);
  if (plan.Files > 0) {
    EXPECT_EQ((c.StubLength + HeaderSize + plan.First) % 8, 0);
  }
}

// 4,096 + 445 = 4,541, 3 short of a multiple of 8: a first piece of 8k + 3
// bytes ends the file on one.
INSTANTIATE_TEST_SUITE_P(
    Plans, AlignFirstPieceTest,
    ::testing::Values(
        AlignCase{"EvenPiecesTakeFromPieceOne", {std::nullopt, 3, std::nullopt}, 3000, 4096, 1003},
        AlignCase{"AlreadyAligned", {std::nullopt, std::nullopt, 1003}, 3000, 4096, 1003},
        AlignCase{"FixedSizeTakesFromPieceOne", {1000, std::nullopt, std::nullopt}, 3500, 4096, 1003},
        AlignCase{"FixedSizeOnePieceFile", {1000, std::nullopt, std::nullopt}, 1500, 4096, 1003},
        AlignCase{"ATinyPieceOneTakesBytes", {std::nullopt, std::nullopt, 1005}, 1008, 4096, 1003},
        AlignCase{"EmptyFirstPieceGrows", {std::nullopt, std::nullopt, 0}, 100, 4096, 3},
        AlignCase{"NoPieceFileNothingMoves", {}, 1000, 4096, 1000}));

}  // namespace
