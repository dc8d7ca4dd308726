// Reading the stub's length seal: the markers in a file, the length field
// behind the first one, and the little-endian length it holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

#include "TestFiles.h"
#include "container/StubSeal.h"
#include "platform/Platform.h"

namespace {

using testfiles::Bytes;

// Overwrites bytes in place and never grows the image, so the whole marker must fit: at +
// StubSealMarkerSize may not exceed image.size(), or the copy runs past the end.
void PutMarker(Bytes& image, std::size_t at) {
  const auto marker = StubSealMarker();
  std::copy(marker.begin(), marker.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
}

class StubSealFileTest : public testfiles::TempDirTest {
 protected:
  // The length is passed apart from the image, so a case can have fewer bytes scanned than the
  // file holds.
  StubSealReading Read(const Bytes& image, std::int64_t length, SealScan scan) {
    testfiles::WriteFile(Path("stub"), image);
    std::error_code ec;
    platform::File file = platform::File::OpenRead(Path("stub").string(), platform::Sharing::Read, ec);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and do not
    // compile in a function that returns one.
    EXPECT_FALSE(ec) << ec.message();
    const StubSealReading reading = ReadStubSeal(file, length, scan, ec);
    // A missing marker or a cut-off field is no error: ec stays clear, and the result shows only
    // in the reading.
    EXPECT_FALSE(ec) << ec.message();
    return reading;
  }
};

// The markers counted, and the length field behind the first one read only
// where it lies within the bytes scanned: the file's, the length given, and
// never more than MaxSealedStubLength.
TEST_F(StubSealFileTest, ReadsTheFieldBehindTheFirstMarkerWithinTheScannedBytes) {
  constexpr auto Max = static_cast<std::size_t>(MaxSealedStubLength);
  constexpr auto Every = SealScan::EveryMarker;
  constexpr auto First = SealScan::FirstMarker;
  struct Case {
    const char* What;
    std::size_t Size;
    std::vector<std::size_t> Markers;
    std::int64_t Length;  // -1: the file's
    SealScan Scan;
    std::size_t ExpectedMarkers;
    // Set whenever a marker was counted, even if the field behind it is cut off, since the
    // position follows from the marker alone.
    std::optional<std::int64_t> ExpectedLengthAt;
    bool FieldRead;
  };
  // In the 64-byte rows a field at 60 takes bytes 60 to 63 and is read; one at 61 would need byte
  // 64, so its position is reported but no length.
  const Case cases[] = {
      {"no marker", 4096, {}, -1, Every, 0, std::nullopt, false},
      {"empty file", 0, {}, -1, Every, 0, std::nullopt, false},
      {"one marker", 4096, {1000}, -1, Every, 1, 1000 + StubSealMarkerSize, true},
      {"marker at the start", 4096, {0}, -1, First, 1, StubSealMarkerSize, true},
      {"field ends the file", 64, {64 - StubSealMarkerSize - 4}, -1, Every, 1, 64 - 4, true},
      {"field cut off by the end of the file", 64, {64 - StubSealMarkerSize - 3}, -1, Every, 1, 64 - 3, false},
      {"field cut off by the length given", 4096, {1000}, 1000 + StubSealMarkerSize + 2, Every, 1,
       1000 + StubSealMarkerSize, false},
      {"marker beyond the length given", 4096, {1000}, 1000 + StubSealMarkerSize - 1, Every, 0, std::nullopt,
       false},
      {"two markers, every one counted", 80'000, {100, 70'000}, -1, Every, 2, 100 + StubSealMarkerSize, true},
      {"two markers, the scan ends at the first", 80'000, {100, 70'000}, -1, First, 1, 100 + StubSealMarkerSize,
       true},
      {"marker beyond the longest sealed stub", Max + 64, {Max + 8}, -1, Every, 0, std::nullopt, false},
      {"field cut off by the longest sealed stub", Max + 64, {Max - StubSealMarkerSize - 2}, -1, Every, 1,
       MaxSealedStubLength - 2, false},
  };
  for (const Case& c : cases) {
    // The counts hold only as long as the filler pattern contains no marker of its own.
    Bytes image = testfiles::Pattern(c.Size, 5);
    for (std::size_t at : c.Markers) {
      PutMarker(image, at);
      // Skipped only where the image has no room for four bytes. In the rows cut by the given
      // length or by the maximum the field is really in the file, so the reader has to leave out
      // bytes it could have read. Adding the marker's position makes each value differ, so a
      // length taken from the second marker would show.
      if (at + StubSealMarkerSize + 4 <= image.size())
        WriteLittleEndian32(image, at + StubSealMarkerSize, static_cast<std::uint32_t>(0x01020304 + at));
    }
    const std::int64_t length = c.Length < 0 ? static_cast<std::int64_t>(c.Size) : c.Length;
    const StubSealReading reading = Read(image, length, c.Scan);
    EXPECT_EQ(reading.Markers, c.ExpectedMarkers) << c.What;
    EXPECT_EQ(reading.LengthAt, c.ExpectedLengthAt) << c.What;
    // Markers[0] is evaluated only when FieldRead is true, so rows without markers never index an
    // empty vector.
    const std::optional<std::uint32_t> expected =
        c.FieldRead ? std::optional<std::uint32_t>(0x01020304 + static_cast<std::uint32_t>(c.Markers[0]))
                    : std::nullopt;
    EXPECT_EQ(reading.Length, expected) << c.What;
  }
}

// A file read in chunks: every marker is counted once, wherever the chunk
// borders fall, a marker cut by one or by several borders included.
TEST(StubSealTest, ScannerCountsMarkersAcrossChunkBorders) {
  struct Case {
    const char* What;
    std::vector<std::size_t> Markers;
  };
  // In the back-to-back row the second marker starts on the byte right after the first, so a match
  // must leave the scanner ready for the next one at once.
  const Case cases[] = {
      {"no marker", {}},
      {"one marker", {100}},
      {"marker at the start", {0}},
      {"marker at the end", {300 - StubSealMarkerSize}},
      {"two markers", {7, 200}},
      {"markers back to back", {40, 40 + StubSealMarkerSize}},
  };
  for (const Case& c : cases) {
    Bytes image = testfiles::Pattern(300, 3);
    for (std::size_t at : c.Markers) PutMarker(image, at);
    // Chunks of 1 split a marker at every byte; 300 and 1000 both deliver the image in a single
    // call.
    for (std::size_t chunk : {1, 2, 5, 15, 16, 17, 31, 64, 300, 1000}) {
      // Count and position build up over the Feed calls, so each chunk size needs a fresh scanner.
      StubSealScanner scanner;
      for (std::size_t at = 0; at < image.size(); at += chunk)
        scanner.Feed(std::span<const std::byte>(image).subspan(at, std::min(chunk, image.size() - at)));
      EXPECT_EQ(scanner.MarkerCount(), c.Markers.size()) << c.What << ", chunks of " << chunk;
      // The position counts from the first byte fed, not from the start of a chunk, so it is the
      // same for every chunk size.
      const std::optional<std::uint64_t> first =
          c.Markers.empty() ? std::nullopt : std::optional<std::uint64_t>(c.Markers[0] + StubSealMarkerSize);
      EXPECT_EQ(scanner.FirstLengthAt(), first) << c.What << ", chunks of " << chunk;
    }
  }
}

TEST_F(StubSealFileTest, FakeStubRecordsItsOwnLength) {
  for (std::size_t size : {std::size_t{512}, std::size_t{4096}, std::size_t{223744}}) {
    const StubSealReading reading =
        Read(testfiles::FakeStub(size), static_cast<std::int64_t>(size), SealScan::EveryMarker);
    EXPECT_EQ(reading.Markers, 1u) << size;
    // An optional without a value compares unequal to any size, so an unread field fails here too.
    EXPECT_EQ(reading.Length, size) << size;
  }
}

TEST(StubSealTest, LittleEndianRoundTrip) {
  // The 0xAA bytes on both sides show that the write touches bytes 2 to 5 and nothing else.
  Bytes bytes(8, std::byte{0xAA});
  WriteLittleEndian32(bytes, 2, 0x01020304);
  EXPECT_EQ(bytes, (Bytes{std::byte{0xAA}, std::byte{0xAA}, std::byte{0x04}, std::byte{0x03}, std::byte{0x02},
                          std::byte{0x01}, std::byte{0xAA}, std::byte{0xAA}}));
  EXPECT_EQ(ReadLittleEndian32(bytes, 2), 0x01020304u);
}

}  // namespace
