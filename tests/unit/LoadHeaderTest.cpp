// Loading the header from behind the stub, from files cut at every place
// that matters: before the header, inside it, right behind it, and later.
#include <gtest/gtest.h>

#include <cstring>

#include "RecordingHost.h"
#include "TestFiles.h"
#include "rebuild/Messages.h"
#include "rebuild/Rebuild.h"

namespace {

using testfiles::Bytes;

constexpr std::int32_t StubSize = 4096;

// Table rows print as their names (gtest would dump their bytes).
template <class Row>
  requires requires(const Row& row) { row.Name; }
void PrintTo(const Row& row, std::ostream* os) {
  *os << row.Name;
}

struct LoadCase {
  const char* Name;
  std::int64_t FileLength;  // of stub + header + first piece; -1: no file at all
};

class LoadHeaderTest : public testfiles::TempDirTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadHeaderTest, KeepsWhatArrivedAndFailsWithError10WhenTheHeaderIsShort) {
  const LoadCase& c = GetParam();
  // Arbitrary bytes make the header: nothing in it is checked.
  const Bytes stub = testfiles::FakeStub(StubSize);
  const Bytes header = testfiles::Pattern(HeaderSize, 42);
  const Bytes firstPiece = testfiles::Pattern(1000, 43);
  Bytes file = testfiles::Concat({&stub, &header, &firstPiece});

  RebuildSession session;
  session.SelfPath = Path("Photos.exe").string();
  session.HeaderOffset = StubSize;
  if (c.FileLength >= 0) {
    file.resize(static_cast<std::size_t>(c.FileLength));
    testfiles::WriteFile(session.SelfPath, file);
  }
  testfiles::RecordingHost host(&session);

  const bool loaded = LoadHeader(session, host);

  const std::int64_t headerBytesInFile = std::clamp<std::int64_t>(c.FileLength - StubSize, 0, HeaderSize);
  const bool complete = headerBytesInFile == HeaderSize;
  Bytes expected(HeaderSize, std::byte{0});
  std::copy_n(header.begin(), headerBytesInFile, expected.begin());
  EXPECT_EQ(testfiles::HeaderBytes(session.Header), expected);
  EXPECT_EQ(session.HeaderOffset, StubSize);
  EXPECT_EQ(loaded, complete);
  if (complete) {
    EXPECT_TRUE(host.Log.empty());
    EXPECT_EQ(session.FirstPieceOffset, StubSize + HeaderSize);
  } else {
    // The message alone (the caller ends the program); the file is closed by then.
    EXPECT_EQ(host.Log, (std::vector<std::string>{"info:" + std::string(messages::Error10)}));
    EXPECT_EQ(session.FirstPieceOffset, 0);
  }
  EXPECT_TRUE(testfiles::OpenFilesUnder(Dir).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, LoadHeaderTest,
    ::testing::Values(LoadCase{"NoFile", -1}, LoadCase{"EmptyFile", 0}, LoadCase{"StubCutShort", StubSize - 10},
                      LoadCase{"BareStub", StubSize}, LoadCase{"OneHeaderByte", StubSize + 1},
                      LoadCase{"EndsInsideHeader", StubSize + 100}, LoadCase{"OneByteShort", StubSize + 444},
                      LoadCase{"EmptyFirstPiece", StubSize + HeaderSize},
                      LoadCase{"WithFirstPiece", StubSize + HeaderSize + 1000}),
    [](const auto& p) { return std::string(p.param.Name); });

using LoadHeaderAgainTest = testfiles::TempDirTest;

TEST_F(LoadHeaderAgainTest, AShortReadReplacesOnlyTheBytesThatArrived) {
  // A second load over a header that already holds something: the rest of
  // the header and FirstPieceOffset keep what they had.
  const Bytes stub = testfiles::FakeStub(StubSize);
  const Bytes fresh = testfiles::Pattern(100, 5);
  RebuildSession session;
  session.SelfPath = Path("Photos.exe").string();
  session.HeaderOffset = StubSize;
  session.FirstPieceOffset = 1234;
  const Bytes previous = testfiles::Pattern(HeaderSize, 6);
  std::memcpy(&session.Header, previous.data(), HeaderSize);
  testfiles::WriteFile(session.SelfPath, testfiles::Concat({&stub, &fresh}));
  testfiles::RecordingHost host(&session);

  EXPECT_FALSE(LoadHeader(session, host));

  Bytes expected = previous;
  std::copy(fresh.begin(), fresh.end(), expected.begin());
  EXPECT_EQ(testfiles::HeaderBytes(session.Header), expected);
  EXPECT_EQ(session.FirstPieceOffset, 1234);
  EXPECT_EQ(host.Log, (std::vector<std::string>{"info:" + std::string(messages::Error10)}));
}

}  // namespace
