// Header text decoding (UTF-8 where valid, Windows-1252 otherwise) and line
// breaks for the windows.
#include <gtest/gtest.h>

#include <string>

#include "ui/HeaderText.h"

namespace {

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

TEST(DisplayLinesTest, EveryKindOfLineBreakBecomesOneNewline) {
  EXPECT_EQ(DisplayLines("one\r\ntwo\rthree\nfour"), "one\ntwo\nthree\nfour");
  EXPECT_EQ(DisplayLines("a\r\r\nb"), "a\n\nb");
  EXPECT_EQ(DisplayLines("end\r"), "end\n");
  EXPECT_EQ(DisplayLines("\n\r"), "\n\n");
}

}  // namespace
