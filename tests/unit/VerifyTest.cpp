// A checked rebuild: the verifier in the rebuild's thread and beside it on
// two workers, over byte-built sets with a checksum file, and the reading
// and judging of checksum files. The table of outcomes is the one the stubs
// and selfbuild-join share.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "RecordingHost.h"
#include "TestFiles.h"
#include "platform/Hash.h"
#include "rebuild/ChecksumFile.h"
#include "rebuild/Rebuild.h"
#include "rebuild/Verify.h"

namespace {

namespace fs = std::filesystem;
using testfiles::Bytes;
using ::testing::ElementsAre;

constexpr std::int32_t StubSize = 4096;

std::string HexOf(const Bytes& bytes) {
  platform::Sha256 hash;
  hash.Update(std::as_bytes(std::span(bytes.data(), bytes.size())));
  std::error_code ec;
  const auto digest = hash.Final(ec);
  EXPECT_FALSE(ec);
  return platform::HexOf(digest);
}

template <class Row>
  requires requires(const Row& row) { row.Name; }
void PrintTo(const Row& row, std::ostream* os) {
  *os << row.Name;
}

// Public: the tables' cases spoil the set through it.
class VerifyFixture : public testfiles::TempDirTest {
 public:
  using TempDirTest::Dir;
  using TempDirTest::Path;
  void SetUp() override {
    TempDirTest::SetUp();
    session.SelfPath = Path("Photos.exe").string();
    session.HeaderOffset = StubSize;
    session.FirstPieceOffset = StubSize + HeaderSize;
    session.Options.KeepIncomplete = true;  // as the window has it
  }
  // Cuts original into the set and writes its checksum file, as the maker
  // does: the self-build file, each piece file and the rebuilt file.
  void MakeSet(const Bytes& original, const std::vector<std::size_t>& lengths) {
    session.Header = testfiles::MakeHeader("out.bin", static_cast<std::int32_t>(original.size()));
    testfiles::WriteSplit(session.SelfPath, StubSize, session.Header, original, lengths);
    Lines = {{"Photos.exe", HexOf(testfiles::ReadFile(session.SelfPath))}};
    for (std::int32_t n = 1; n < static_cast<std::int32_t>(lengths.size()); ++n)
      Lines.push_back({PiecePath(n).filename().string(), HexOf(testfiles::ReadFile(PiecePath(n)))});
    Lines.push_back({"out.bin", HexOf(original)});
  }
  void WriteSums() {
    std::string text;
    for (const auto& [name, hex] : Lines) text += hex + "  " + name + "\n";
    testfiles::WriteFile(Path("Photos.sha256"), testfiles::ToBytes(text));
  }
  fs::path PiecePath(std::int32_t n) const { return testfiles::PiecePath(session.SelfPath, n); }
  std::string Output() const { return Path("out.bin").string(); }

  // A checked rebuild, as the stub runs it.
  bool Join(bool besideCopy) {
    Sums = ReadChecksumFile(session.SelfPath, "out.bin");
    EXPECT_EQ(Sums.Is, ChecksumFile::State::Ready);
    Verifier = std::make_unique<RebuildVerifier>(Sums.Lookup(), session.SelfPath, "out.bin");
    Verifier->HashSelfHead(session.FirstPieceOffset, session.Header.TotalSize());
    if (besideCopy) {
      EXPECT_TRUE(Verifier->HashBesideCopy());
    }
    session.Options.Observer = Verifier.get();
    const bool joined = JoinPieces(session, host, Output());
    session.Options.Observer = nullptr;
    return joined;
  }

  static void Flip(const fs::path& path, std::size_t at) {
    Bytes bytes = testfiles::ReadFile(path);
    bytes.at(at) ^= std::byte{1};
    testfiles::WriteFile(path, bytes);
  }

  RebuildSession session;
  testfiles::RecordingHost host{&session};
  std::vector<std::pair<std::string, std::string>> Lines;
  ChecksumFile Sums;
  std::unique_ptr<RebuildVerifier> Verifier;
};

// ---- Outcomes of a checked rebuild ------------------------------------------

struct OutcomeCase {
  const char* Name;
  std::function<void(VerifyFixture&)> Spoil;  // after the set and its sums are made
  const char* FailedName;                      // empty: the rebuild is verified
  ChecksumError Error;
};

class OutcomeTest : public VerifyFixture,
                    public ::testing::WithParamInterface<std::tuple<OutcomeCase, bool>> {};

TEST_P(OutcomeTest, RefusesWhatDiffersAndPlacesNothing) {
  const auto& [c, besideCopy] = GetParam();
  const Bytes original = testfiles::Pattern(30'000, 3);
  MakeSet(original, {10'000, 12'000, 8'000});
  c.Spoil(*this);
  WriteSums();
  const auto before = testfiles::SnapshotTree(Dir);

  const bool joined = Join(besideCopy);
  if (std::string_view(c.FailedName).empty()) {
    ASSERT_TRUE(joined) << session.Failure.Error.message();
    EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Output()), original));
    EXPECT_FALSE(Verifier->FailedWith());
    return;
  }
  EXPECT_FALSE(joined);
  EXPECT_TRUE(session.FailureByObserver);
  EXPECT_EQ(Verifier->FailedWith(), c.Error) << Verifier->FailedWith().message();
  EXPECT_EQ(fs::path(Verifier->FailedPath()).filename().string(), c.FailedName);
  // The engine shows no error 30 of its own; nothing is left behind, not
  // even where no file had the output's name.
  for (const std::string& line : host.Log) EXPECT_EQ(line.rfind("info:", 0), std::string::npos) << line;
  EXPECT_EQ(testfiles::SnapshotTree(Dir), before);
}

void SetLine(VerifyFixture& f, const std::string& name, const std::string& hex) {
  for (auto& line : f.Lines)
    if (line.first == name) line.second = hex;
}
void DropLine(VerifyFixture& f, const std::string& name) {
  std::erase_if(f.Lines, [&](const auto& line) { return line.first == name; });
}
const std::string Zeros(64, '0');
void Resize(const fs::path& path, int by) {
  Bytes bytes = testfiles::ReadFile(path);
  if (by > 0)
    bytes.push_back(std::byte{'!'});
  else
    bytes.pop_back();
  testfiles::WriteFile(path, bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutcomeTest,
    ::testing::Combine(
        ::testing::Values(
            OutcomeCase{"GoodSet", [](VerifyFixture&) {}, "", {}},
            OutcomeCase{"UpperCaseDigests",
                        [](VerifyFixture& f) {
                          for (auto& line : f.Lines)
                            for (char& ch : line.second) ch = static_cast<char>(std::toupper(ch));
                        },
                        "", {}},
            OutcomeCase{"OutputNotListed", [](VerifyFixture& f) { DropLine(f, "out.bin"); }, "", {}},
            OutcomeCase{"SameLineTwice", [](VerifyFixture& f) { f.Lines.push_back(f.Lines[1]); }, "", {}},
            OutcomeCase{"ChangedPiece", [](VerifyFixture& f) { VerifyFixture::Flip(f.PiecePath(2), 100); },
                        "Photos.002", ChecksumError::Mismatch},
            OutcomeCase{"ChangedFirstPiece",
                        [](VerifyFixture& f) { VerifyFixture::Flip(f.session.SelfPath, StubSize + HeaderSize + 5); },
                        "Photos.exe", ChecksumError::Mismatch},
            OutcomeCase{"ChangedStub", [](VerifyFixture& f) { VerifyFixture::Flip(f.session.SelfPath, 10); },
                        "Photos.exe", ChecksumError::Mismatch},
            OutcomeCase{"PieceNotListed", [](VerifyFixture& f) { DropLine(f, "Photos.001"); }, "Photos.001",
                        ChecksumError::NotListed},
            OutcomeCase{"SelfBuildFileNotListed", [](VerifyFixture& f) { DropLine(f, "Photos.exe"); }, "Photos.exe",
                        ChecksumError::NotListed},
            OutcomeCase{"ConflictingLines",
                        [](VerifyFixture& f) { f.Lines.push_back({"Photos.001", Zeros}); }, "Photos.001",
                        ChecksumError::Conflicting},
            // Every piece matches, but the line for the rebuilt file does not:
            // the checksum file does not describe this file.
            OutcomeCase{"WrongOutputLine", [](VerifyFixture& f) { SetLine(f, "out.bin", Zeros); }, "out.bin",
                        ChecksumError::Mismatch},
            // The piece is named even though the output differs too.
            OutcomeCase{"ChangedLastPiece", [](VerifyFixture& f) { VerifyFixture::Flip(f.PiecePath(2), 7'999); },
                        "Photos.002", ChecksumError::Mismatch},
            // A piece a byte short or long shifts what follows: the rebuild
            // asks for a piece the set does not have, and the piece that
            // led there is named rather than a missing one.
            OutcomeCase{"PieceOneByteShorter", [](VerifyFixture& f) { Resize(f.PiecePath(1), -1); }, "Photos.001",
                        ChecksumError::Mismatch},
            OutcomeCase{"PieceOneByteLonger", [](VerifyFixture& f) { Resize(f.PiecePath(1), +1); }, "Photos.001",
                        ChecksumError::Mismatch},
            // The rebuilt file's digest proves the pieces' bytes: a piece's
            // own line only names the piece once the rebuilt file differs.
            OutcomeCase{"WrongPieceLineRightOutput", [](VerifyFixture& f) { SetLine(f, "Photos.002", Zeros); }, "", {}},
            // The self-build file's stub and header are in no other digest.
            OutcomeCase{"WrongSelfBuildFileLine", [](VerifyFixture& f) { SetLine(f, "Photos.exe", Zeros); },
                        "Photos.exe", ChecksumError::Mismatch},
            OutcomeCase{"ConflictingOutputLines", [](VerifyFixture& f) { f.Lines.push_back({"out.bin", Zeros}); },
                        "out.bin", ChecksumError::Conflicting},
            // Without the rebuilt file's line each piece has its own.
            OutcomeCase{"ChangedPieceOutputNotListed",
                        [](VerifyFixture& f) {
                          DropLine(f, "out.bin");
                          VerifyFixture::Flip(f.PiecePath(2), 100);
                        },
                        "Photos.002", ChecksumError::Mismatch},
            OutcomeCase{"WrongPieceLineOutputNotListed",
                        [](VerifyFixture& f) {
                          DropLine(f, "out.bin");
                          SetLine(f, "Photos.001", Zeros);
                        },
                        "Photos.001", ChecksumError::Mismatch}),
        ::testing::Bool()),
    [](const auto& test) {
      return std::string(std::get<0>(test.param).Name) + (std::get<1>(test.param) ? "BesideCopy" : "InThread");
    });

TEST_F(VerifyFixture, AnExistingFileKeepsItsContentsWhenAPieceDiffers) {
  MakeSet(testfiles::Pattern(30'000, 3), {10'000, 20'000});
  WriteSums();
  Flip(PiecePath(1), 0);
  const Bytes earlier = testfiles::Pattern(500, 9);
  testfiles::WriteFile(Output(), earlier);
  EXPECT_FALSE(Join(true));
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Output()), earlier));
}

// A piece the user located under another name is checked as the piece it
// stands for, and named by the file it is when it differs.
TEST_F(VerifyFixture, ALocatedPieceIsCheckedUnderThePiecesName) {
  const Bytes original = testfiles::Pattern(30'000, 3);
  MakeSet(original, {10'000, 10'000, 10'000});
  WriteSums();
  const fs::path elsewhere = Path("piece two");
  fs::rename(PiecePath(2), elsewhere);
  host.Locations = {elsewhere.string()};
  ASSERT_TRUE(Join(true)) << session.Failure.Error.message();
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Output()), original));

  fs::remove(Output());
  Flip(elsewhere, 1);
  host.Locations = {elsewhere.string()};
  EXPECT_FALSE(Join(true));
  EXPECT_EQ(Verifier->FailedPath(), elsewhere.string());
  EXPECT_EQ(Verifier->FailedWith(), ChecksumError::Mismatch);
}

// Large enough that the ring of buffers goes round many times, with pieces
// that end in the middle of a buffer.
TEST_F(VerifyFixture, BesideTheCopyTheRingGoesRoundAndEveryByteCounts) {
  const Bytes original = testfiles::Pattern(5'000'000, 11);
  MakeSet(original, {1'000'001, 1'199'999, 2'799'999, 1});
  WriteSums();
  ASSERT_TRUE(Join(true)) << session.Failure.Error.message();
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Output()), original));
  EXPECT_THAT(Verifier->Verified(),
              ::testing::UnorderedElementsAre("Photos.exe", "Photos.001", "Photos.002", "Photos.003", "out.bin"));

  Flip(PiecePath(2), 1'234'567);
  EXPECT_FALSE(Join(true));
  EXPECT_EQ(fs::path(Verifier->FailedPath()).filename(), "Photos.002");
}

TEST_F(VerifyFixture, StopDuringACheckedRebuildEndsItAsUnchecked) {
  MakeSet(testfiles::Pattern(300'000, 3), {100'000, 100'000, 100'000});
  WriteSums();
  host.StopAtPause = 3;
  EXPECT_FALSE(Join(true));
  EXPECT_TRUE(session.StopRequested);
  EXPECT_FALSE(session.FailureByObserver);
  EXPECT_FALSE(Verifier->FailedWith());
  Verifier.reset();  // the workers end although their work was not finished
}

// ---- Reading the checksum file ---------------------------------------------

struct FileCase {
  const char* Name;
  std::function<void(VerifyFixture&)> Write;
  ChecksumFile::State Is;
  std::size_t Line;
};

class ChecksumFileTest : public VerifyFixture, public ::testing::WithParamInterface<FileCase> {};

TEST_P(ChecksumFileTest, IsJudgedBeforeTheRebuild) {
  MakeSet(testfiles::Pattern(3'000, 3), {1'000, 2'000});
  GetParam().Write(*this);
  const ChecksumFile sums = ReadChecksumFile(session.SelfPath, "out.bin");
  EXPECT_EQ(sums.Is, GetParam().Is);
  EXPECT_EQ(sums.Line, GetParam().Line);
  EXPECT_EQ(sums.Path, Path("Photos.sha256").string());
}

void WriteText(VerifyFixture& f, const std::string& text) {
  testfiles::WriteFile(f.Path("Photos.sha256"), testfiles::ToBytes(text));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChecksumFileTest,
    ::testing::Values(
        FileCase{"Absent", [](VerifyFixture&) {}, ChecksumFile::State::Absent, 0},
        FileCase{"AsTheMakerWritesIt", [](VerifyFixture& f) { f.WriteSums(); }, ChecksumFile::State::Ready, 0},
        FileCase{"CrLfLineEnds",
                 [](VerifyFixture& f) { WriteText(f, f.Lines[0].second + "  Photos.exe\r\n"); },
                 ChecksumFile::State::Ready, 0},
        FileCase{"BinaryMarker", [](VerifyFixture& f) { WriteText(f, f.Lines[1].second + " *Photos.001\n"); },
                 ChecksumFile::State::Ready, 0},
        FileCase{"OnlyTheRebuiltFile", [](VerifyFixture& f) { WriteText(f, Zeros + "  out.bin\n"); },
                 ChecksumFile::State::Ready, 0},
        FileCase{"Empty", [](VerifyFixture& f) { WriteText(f, ""); }, ChecksumFile::State::ListsNone, 0},
        FileCase{"AnotherSetsFiles", [](VerifyFixture& f) { WriteText(f, Zeros + "  Other.001\n" + Zeros + "  x\n"); },
                 ChecksumFile::State::ListsNone, 0},
        // Not this program's format: the tag form of BSD and of sha256sum --tag.
        FileCase{"BsdStyleLine",
                 [](VerifyFixture& f) { WriteText(f, "SHA256 (Photos.001) = " + f.Lines[1].second + "\n"); },
                 ChecksumFile::State::Malformed, 1},
        FileCase{"ShortDigestOnLineTwo",
                 [](VerifyFixture& f) { WriteText(f, f.Lines[0].second + "  Photos.exe\n" + "abc  Photos.001\n"); },
                 ChecksumFile::State::Malformed, 2},
        FileCase{"OneSpaceOnly", [](VerifyFixture& f) { WriteText(f, f.Lines[0].second + " Photos.exe\n"); },
                 ChecksumFile::State::Malformed, 1},
        FileCase{"AFolder", [](VerifyFixture& f) { fs::create_directory(f.Path("Photos.sha256")); },
                 ChecksumFile::State::Unreadable, 0}),
    [](const auto& test) { return std::string(test.param.Name); });

}  // namespace
