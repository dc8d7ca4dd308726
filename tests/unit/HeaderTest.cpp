// The header record read byte for byte: field offsets, length-prefixed
// strings and the little-endian total size.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "TestFiles.h"
#include "container/SelfBuildHeader.h"

namespace {

using testfiles::Bytes;

SelfBuildHeader FromBytes(const Bytes& bytes) {
  SelfBuildHeader header;
  std::memcpy(&header, bytes.data(), sizeof header);
  return header;
}

void Put(Bytes& bytes, std::size_t offset, std::string_view text) {
  std::memcpy(bytes.data() + offset, text.data(), text.size());
}

TEST(HeaderTest, FieldsLieAtTheirOffsets) {
  // Every byte set, so a field read from the wrong place picks up a
  // neighbour's bytes instead of zeros.
  Bytes bytes = testfiles::Pattern(HeaderSize, 7);
  bytes[0] = std::byte{5};
  Put(bytes, 1, "Title");
  bytes[51] = std::byte{4};
  Put(bytes, 52, "Info");
  bytes[307] = std::byte{8};
  Put(bytes, 308, "File.bin");
  bytes[358] = std::byte{6};
  Put(bytes, 359, "/t/dir");
  Put(bytes, 439, "\x78\x56\x34\x12");
  bytes[443] = std::byte{0x01};
  bytes[444] = std::byte{0xFE};

  const SelfBuildHeader header = FromBytes(bytes);
  EXPECT_EQ(header.Title.View(), "Title");
  EXPECT_EQ(header.Info.View(), "Info");
  EXPECT_EQ(header.FileName.View(), "File.bin");
  EXPECT_EQ(header.TargetDir.View(), "/t/dir");
  EXPECT_EQ(header.TotalSize(), 0x12345678);
  EXPECT_EQ(header.AutoBuild, 0x01);
  EXPECT_EQ(header.DeleteAfterBuild, 0xFE);
  EXPECT_EQ(testfiles::HeaderBytes(header), bytes);
}

TEST(HeaderTest, BytesBehindTheCountedCharactersMeanNothing) {
  Bytes zeros(HeaderSize);
  Bytes junk = testfiles::Pattern(HeaderSize, 99);
  for (Bytes* bytes : {&zeros, &junk}) {
    (*bytes)[51] = std::byte{3};
    Put(*bytes, 52, "abc");
  }
  EXPECT_EQ(FromBytes(zeros).Info.View(), "abc");
  EXPECT_EQ(FromBytes(junk).Info.View(), "abc");
  EXPECT_FALSE(FromBytes(junk).Info.Empty());
}

// Table rows print as their names (gtest would dump their bytes).
template <class Row>
  requires requires(const Row& row) { row.Name; }
void PrintTo(const Row& row, std::ostream* os) {
  *os << row.Name;
}

// A length byte above a field's capacity counts as the capacity: the string
// ends at its own field, whatever the next field holds.
struct OverlongCase {
  const char* Name;
  std::size_t Offset;
  std::size_t Capacity;
  std::uint8_t LengthByte;
  std::string_view (*View)(const SelfBuildHeader&);
};

class OverlongLengthTest : public ::testing::TestWithParam<OverlongCase> {};

TEST_P(OverlongLengthTest, CountsAsTheCapacity) {
  const OverlongCase& c = GetParam();
  const Bytes bytes = [&] {
    Bytes b = testfiles::Pattern(HeaderSize, 3);
    b[c.Offset] = std::byte{c.LengthByte};
    return b;
  }();
  const std::string_view expected(reinterpret_cast<const char*>(bytes.data()) + c.Offset + 1, c.Capacity);
  const SelfBuildHeader header = FromBytes(bytes);
  EXPECT_EQ(c.View(header), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, OverlongLengthTest,
    ::testing::Values(
        OverlongCase{"Title255", 0, 50, 255, [](const SelfBuildHeader& h) { return h.Title.View(); }},
        OverlongCase{"Title51", 0, 50, 51, [](const SelfBuildHeader& h) { return h.Title.View(); }},
        OverlongCase{"Info255", 51, 255, 255, [](const SelfBuildHeader& h) { return h.Info.View(); }},
        OverlongCase{"FileName200", 307, 50, 200, [](const SelfBuildHeader& h) { return h.FileName.View(); }},
        OverlongCase{"TargetDir81", 358, 80, 81, [](const SelfBuildHeader& h) { return h.TargetDir.View(); }}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST(HeaderTest, AssignCutsAtTheCapacityAndLeavesTheRestAlone) {
  SelfBuildHeader header = FromBytes(testfiles::Pattern(HeaderSize, 11));
  const Bytes before = testfiles::HeaderBytes(header);

  const std::string longTitle(70, 'T');
  header.Title.Assign(longTitle);
  EXPECT_EQ(header.Title.Length, 50);
  EXPECT_EQ(header.Title.View(), std::string(50, 'T'));

  header.TargetDir.Assign("/a");
  EXPECT_EQ(header.TargetDir.View(), "/a");

  // Only the length bytes and the characters stored have changed.
  const Bytes after = testfiles::HeaderBytes(header);
  for (std::size_t i = 0; i < after.size(); ++i) {
    const bool written = i <= 50 || (i >= 358 && i <= 360);
    if (!written) {
      EXPECT_EQ(after[i], before[i]) << "byte " << i;
    }
  }
}

TEST(HeaderTest, AssignEmptyTextClearsOnlyTheLength) {
  SelfBuildHeader header = FromBytes(testfiles::Pattern(HeaderSize, 12));
  const char firstChar = header.FileName.Chars[0];
  header.FileName.Assign("");
  EXPECT_TRUE(header.FileName.Empty());
  EXPECT_EQ(header.FileName.View(), "");
  EXPECT_EQ(header.FileName.Chars[0], firstChar);
}

TEST(HeaderTest, TotalSizeIsSignedLittleEndian) {
  struct Case {
    std::array<std::uint8_t, 4> Bytes;
    std::int32_t Value;
  };
  const Case cases[] = {
      {{0x00, 0x00, 0x00, 0x00}, 0},
      {{0x01, 0x00, 0x00, 0x00}, 1},
      {{0x01, 0x02, 0x03, 0x04}, 0x04030201},
      {{0x80, 0x96, 0x98, 0x00}, 10'000'000},
      {{0xFF, 0xFF, 0xFF, 0x7F}, 2'147'483'647},
      {{0xFF, 0xFF, 0xFF, 0xFF}, -1},
      {{0x00, 0x00, 0x00, 0x80}, -2'147'483'647 - 1},
  };
  for (const Case& c : cases) {
    SelfBuildHeader header{};
    std::memcpy(header.TotalSizeBytes, c.Bytes.data(), 4);
    EXPECT_EQ(header.TotalSize(), c.Value);

    SelfBuildHeader written{};
    written.SetTotalSize(c.Value);
    EXPECT_EQ(0, std::memcmp(written.TotalSizeBytes, c.Bytes.data(), 4)) << c.Value;
  }
}

}  // namespace
