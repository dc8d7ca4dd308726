// The header record read byte for byte: field offsets, length-prefixed
// strings and the little-endian total size; its text bytes decoded, and the
// rebuilt file's name made from them.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "TestFiles.h"
#include "container/HeaderText.h"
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

struct DecodeCase {
  const char* Name;
  std::string Bytes;
  std::string Expected;
};

class DecodeHeaderTextTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeHeaderTextTest, Decodes) { EXPECT_EQ(DecodeHeaderText(GetParam().Bytes), GetParam().Expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeHeaderTextTest,
    ::testing::Values(
        DecodeCase{"Ascii", "Photos 2024.zip", "Photos 2024.zip"},
        DecodeCase{"Empty", "", ""},
        DecodeCase{"Utf8Kept", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7"},
        DecodeCase{"AnsiLatin", "Caf\xE9 r\xE9sum\xE9", "Caf\xC3\xA9 r\xC3\xA9sum\xC3\xA9"},
        // 0x80..0x9F are Windows-1252's own characters, not Latin-1 controls.
        DecodeCase{"AnsiHighControls", "\x80 \x93quoted\x94 \x99", "\xE2\x82\xAC \xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x84\xA2"},
        // The five bytes the code page leaves undefined stay C1 controls.
        DecodeCase{"AnsiUndefined", "\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
        DecodeCase{"Mixed", "\xC3\xA9t\xE9", "\xC3\xA9t\xC3\xA9"},
        // Overlong forms, surrogates, code points past U+10FFFF and cut
        // sequences are not UTF-8: each byte is read as Windows-1252.
        DecodeCase{"Overlong", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
        DecodeCase{"Surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
        DecodeCase{"BeyondUnicode", "\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC"},
        DecodeCase{"CutAtEnd", "ab\xE2\x82", "ab\xC3\xA2\xE2\x80\x9A"},
        DecodeCase{"LoneContinuation", "\xA9", "\xC2\xA9"}),
    [](const auto& test) { return std::string(test.param.Name); });

// The header's FileName bytes to the rebuilt file's name, as a system whose
// text is UTF-8 (Linux) and one whose text is ANSI bytes (Windows) make it.
// An empty expectation means refused.
struct OutputNameCase {
  const char* Name;
  std::string Bytes;
  std::string OnUtf8System;
  std::string OnAnsiSystem;
};

class OutputFileNameTest : public ::testing::TestWithParam<OutputNameCase> {};

TEST_P(OutputFileNameTest, UnderBothSystems) {
  const OutputNameCase& c = GetParam();
  const OutputName utf8 = OutputFileName(c.Bytes, true, false);
  EXPECT_EQ(utf8.Name, c.OnUtf8System);
  EXPECT_EQ(utf8.Accepted(), !c.OnUtf8System.empty()) << utf8.Problem;
  const OutputName ansi = OutputFileName(c.Bytes, false, true);
  EXPECT_EQ(ansi.Name, c.OnAnsiSystem);
  EXPECT_EQ(ansi.Accepted(), !c.OnAnsiSystem.empty()) << ansi.Problem;
}

INSTANTIATE_TEST_SUITE_P(
    Names, OutputFileNameTest,
    ::testing::Values(
        OutputNameCase{"Plain", "Photos.zip", "Photos.zip", "Photos.zip"},
        OutputNameCase{"AnsiAccent", "r\xE9sum\xE9.txt", "r\xC3\xA9sum\xC3\xA9.txt", "r\xE9sum\xE9.txt"},
        OutputNameCase{"Utf8Accent", "r\xC3\xA9sum\xC3\xA9.txt", "r\xC3\xA9sum\xC3\xA9.txt",
                       "r\xC3\xA9sum\xC3\xA9.txt"},
        // Bytes Windows-1252 leaves undefined decode to C1 controls on Linux;
        // on Windows they are the code page's to interpret (0x81 leads a
        // character in Japanese and Chinese code pages).
        OutputNameCase{"UndefinedAnsiByte81", "a\x81.txt", "", "a\x81.txt"},
        OutputNameCase{"UndefinedAnsiByte9D", "\x9D", "", "\x9D"},
        OutputNameCase{"Utf8C1Control", "next\xC2\x85line", "", "next\xC2\x85line"},
        // "photo<U+202E>gpj.exe" shows as "photoexe.jpg".
        OutputNameCase{"RightToLeftOverride", "photo\xE2\x80\xAEgpj.exe", "", "photo\xE2\x80\xAEgpj.exe"},
        OutputNameCase{"LeftToRightEmbedding", "\xE2\x80\xAAx", "", "\xE2\x80\xAAx"},
        OutputNameCase{"RightToLeftIsolate", "x\xE2\x81\xA7", "", "x\xE2\x81\xA7"},
        OutputNameCase{"PopIsolate", "x\xE2\x81\xA9", "", "x\xE2\x81\xA9"},
        // Neighbours of the refused ranges are ordinary characters.
        OutputNameCase{"NoBreakSpace", "a\xC2\xA0" "b", "a\xC2\xA0" "b", "a\xC2\xA0" "b"},
        OutputNameCase{"EnDash", "a\xE2\x80\x93" "b", "a\xE2\x80\x93" "b", "a\xE2\x80\x93" "b"},
        OutputNameCase{"BelowTheIsolates", "a\xE2\x81\xA5" "b", "a\xE2\x81\xA5" "b", "a\xE2\x81\xA5" "b"},
        // Names Windows keeps for devices: superscript one in Windows-1252.
        OutputNameCase{"DeviceSuperscript", "COM\xB9.log", "COM\xC2\xB9.log", ""},
        OutputNameCase{"Device", "nul", "nul", ""},
        OutputNameCase{"Separator", "..\\x", "", ""},
        OutputNameCase{"Empty", "", "", ""}),
    [](const auto& test) { return std::string(test.param.Name); });

TEST(OutputFileNameTest, SaysWhyANameIsRefused) {
  EXPECT_EQ(OutputFileName("a/b", true, false).Problem, "contains a folder separator");
  EXPECT_EQ(OutputFileName("x\x81", true, false).Problem, "contains a control character, a text direction override or an invisible character");
  EXPECT_EQ(OutputFileName("LPT0.txt", false, true).Problem, "is a device name on Windows");
  EXPECT_EQ(OutputFileName("", true, false).Problem, "is empty");
}

}  // namespace
