// Finding the stub's length slot: exactly one marker with room for the
// length behind it, and the little-endian length it holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "TestFiles.h"
#include "container/StubSeal.h"

namespace {

using testfiles::Bytes;

void PutMarker(Bytes& image, std::size_t at) {
  const auto marker = StubSealMarker();
  std::copy(marker.begin(), marker.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
}

TEST(StubSealTest, FindsTheSlotOnlyWhenTheMarkerIsThereOnceWithRoomBehindIt) {
  struct Case {
    const char* What;
    std::size_t Size;
    std::vector<std::size_t> Markers;
    std::optional<std::size_t> Expected;
  };
  const Case cases[] = {
      {"no marker", 4096, {}, std::nullopt},
      {"one marker", 4096, {1000}, 1000 + StubSealMarkerSize},
      {"marker at the start", 4096, {0}, StubSealMarkerSize},
      {"length ends the image", 64, {64 - StubSealMarkerSize - 4}, 64 - 4},
      {"no room for the length", 64, {64 - StubSealMarkerSize - 3}, std::nullopt},
      {"two markers", 4096, {100, 3000}, std::nullopt},
      {"empty image", 0, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    Bytes image(c.Size, std::byte{0});
    for (std::size_t at : c.Markers) PutMarker(image, at);
    EXPECT_EQ(FindStubSealLength(image), c.Expected) << c.What;
  }
}

// A file read in chunks: every marker is counted once, wherever the chunk
// borders fall, a marker cut by one or by several borders included.
TEST(StubSealTest, ScannerCountsMarkersAcrossChunkBorders) {
  struct Case {
    const char* What;
    std::vector<std::size_t> Markers;
  };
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
    for (std::size_t chunk : {1, 2, 5, 15, 16, 17, 31, 64, 300, 1000}) {
      StubSealScanner scanner;
      for (std::size_t at = 0; at < image.size(); at += chunk)
        scanner.Feed(std::span<const std::byte>(image).subspan(at, std::min(chunk, image.size() - at)));
      EXPECT_EQ(scanner.MarkerCount(), c.Markers.size()) << c.What << ", chunks of " << chunk;
      const std::optional<std::uint64_t> first =
          c.Markers.empty() ? std::nullopt : std::optional<std::uint64_t>(c.Markers[0] + StubSealMarkerSize);
      EXPECT_EQ(scanner.FirstLengthAt(), first) << c.What << ", chunks of " << chunk;
    }
  }
}

TEST(StubSealTest, FakeStubRecordsItsOwnLength) {
  for (std::size_t size : {std::size_t{512}, std::size_t{4096}, std::size_t{223744}}) {
    const Bytes stub = testfiles::FakeStub(size);
    const auto slot = FindStubSealLength(stub);
    ASSERT_TRUE(slot.has_value()) << size;
    EXPECT_EQ(ReadLittleEndian32(stub, *slot), size);
  }
}

TEST(StubSealTest, LittleEndianRoundTrip) {
  Bytes bytes(8, std::byte{0xAA});
  WriteLittleEndian32(bytes, 2, 0x01020304);
  EXPECT_EQ(bytes, (Bytes{std::byte{0xAA}, std::byte{0xAA}, std::byte{0x04}, std::byte{0x03}, std::byte{0x02},
                          std::byte{0x01}, std::byte{0xAA}, std::byte{0xAA}}));
  EXPECT_EQ(ReadLittleEndian32(bytes, 2), 0x01020304u);
}

}  // namespace
