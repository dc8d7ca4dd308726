// Piece file names formed from the self-build file's path, under both the
// '/' and the Windows path rules, and the plain-file-name rule for the output.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "container/PieceNames.h"

namespace {

constexpr std::string_view PosixStops = "./";
constexpr std::string_view WindowsStops = ".\\:";

struct NameCase {
  std::string_view SelfPath;
  std::int32_t N;
  std::string_view Stops;
  std::string_view Expected;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.SelfPath << " #" << c.N; }

class PieceFileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(PieceFileNameTest, ReplacesTheExtensionWithThePieceNumber) {
  const NameCase& c = GetParam();
  EXPECT_EQ(PieceFileName(c.SelfPath, c.N, c.Stops), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    SlashPaths, PieceFileNameTest,
    ::testing::Values(NameCase{"/home/u/Photos.exe", 1, PosixStops, "/home/u/Photos.001"},
                      NameCase{"/home/u/Photos.exe", 9, PosixStops, "/home/u/Photos.009"},
                      NameCase{"/home/u/Photos.exe", 10, PosixStops, "/home/u/Photos.010"},
                      NameCase{"/home/u/Photos.exe", 12, PosixStops, "/home/u/Photos.012"},
                      NameCase{"/home/u/Photos.exe", 99, PosixStops, "/home/u/Photos.099"},
                      NameCase{"/home/u/Photos.exe", 100, PosixStops, "/home/u/Photos.100"},
                      NameCase{"/home/u/Photos.exe", 999, PosixStops, "/home/u/Photos.999"},
                      NameCase{"/home/u/Photos.exe", 1000, PosixStops, "/home/u/Photos.1000"},
                      NameCase{"/home/u/Photos.exe", 2147483647, PosixStops, "/home/u/Photos.2147483647"},
                      NameCase{"/home/u/Photos.part1.exe", 2, PosixStops, "/home/u/Photos.part1.002"},
                      NameCase{"/home/My.Files/Photos", 3, PosixStops, "/home/My.Files/Photos.003"},
                      NameCase{"/home/u/Photos", 1, PosixStops, "/home/u/Photos.001"},
                      NameCase{"Photos.exe", 4, PosixStops, "Photos.004"},
                      // '\' is an ordinary character here: the dot in the
                      // "folder" is the extension.
                      NameCase{"C:\\My.Files\\Photos", 3, PosixStops, "C:\\My.003"}));

INSTANTIATE_TEST_SUITE_P(
    WindowsPaths, PieceFileNameTest,
    ::testing::Values(NameCase{"C:\\Downloads\\Photos.exe", 1, WindowsStops, "C:\\Downloads\\Photos.001"},
                      NameCase{"C:\\Downloads\\Photos.exe", 12, WindowsStops, "C:\\Downloads\\Photos.012"},
                      NameCase{"C:\\Downloads\\Photos.exe", 100, WindowsStops, "C:\\Downloads\\Photos.100"},
                      NameCase{"C:\\Downloads\\Photos.exe", 1000, WindowsStops, "C:\\Downloads\\Photos.1000"},
                      NameCase{"C:\\Downloads\\Photos.part1.exe", 2, WindowsStops,
                               "C:\\Downloads\\Photos.part1.002"},
                      NameCase{"C:\\My.Files\\Photos", 3, WindowsStops, "C:\\My.Files\\Photos.003"},
                      NameCase{"D:Photos", 5, WindowsStops, "D:Photos.005"},
                      NameCase{"D:.x\\Photos", 6, WindowsStops, "D:.x\\Photos.006"}));

// DecimalText stands in for std::to_string: the same text at the edges of
// its range, where the sign and the widest values are, and where a number
// passes from the low 32 bits into the high ones (it divides in 32-bit
// halves, carrying the high half's remainder into the low one).
TEST(DecimalText, WritesAsToStringDoes) {
  for (const std::int64_t n : {std::int64_t{0}, std::int64_t{7}, std::int64_t{10}, std::int64_t{-1},
                               std::int64_t{-10}, std::int64_t{2147483647}, std::int64_t{-2147483647} - 1,
                               std::int64_t{4294967295}, std::int64_t{4294967296}, std::int64_t{42949672959},
                               std::int64_t{10'000'000'000}, std::int64_t{999'999'999'999'999'999},
                               std::int64_t{-1'000'000'000'000'000'000},
                               std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()})
    EXPECT_EQ(DecimalText(n), std::to_string(n)) << n;
}

struct PlainCase {
  std::string_view Name;
  bool PlainOnPosix;
  bool PlainOnWindows;
};

void PrintTo(const PlainCase& c, std::ostream* os) { *os << '"' << c.Name << '"'; }

class IsPlainFileNameTest : public ::testing::TestWithParam<PlainCase> {};

TEST_P(IsPlainFileNameTest, UnderBothRuleSets) {
  const PlainCase& c = GetParam();
  EXPECT_EQ(IsPlainFileName(c.Name, false), c.PlainOnPosix);
  EXPECT_EQ(IsPlainFileName(c.Name, true), c.PlainOnWindows);
}

using namespace std::string_view_literals;

INSTANTIATE_TEST_SUITE_P(
    Names, IsPlainFileNameTest,
    ::testing::Values(
        // Names that never stay inside the folder, or are none.
        PlainCase{"", false, false}, PlainCase{".", false, false}, PlainCase{"..", false, false},
        PlainCase{"../x.bin", false, false}, PlainCase{"a/b", false, false}, PlainCase{"/etc", false, false},
        PlainCase{"a\\b", false, false}, PlainCase{"\\x", false, false}, PlainCase{"a\x01" "b", false, false},
        PlainCase{"tab\t", false, false}, PlainCase{"line\n", false, false}, PlainCase{"nul\0x"sv, false, false},
        PlainCase{"del\x7F", false, false},
        // Names that only Windows treats specially.
        PlainCase{"C:x", true, false}, PlainCase{"file.bin:stream", true, false}, PlainCase{"CON", true, false},
        PlainCase{"con", true, false}, PlainCase{"nul.txt", true, false}, PlainCase{"NUL.tar.gz", true, false},
        PlainCase{"AUX", true, false}, PlainCase{"prn.log", true, false}, PlainCase{"COM1", true, false},
        PlainCase{"LPT9.dat", true, false}, PlainCase{"CONIN$", true, false}, PlainCase{"conout$.x", true, false},
        PlainCase{"CON .txt", true, false}, PlainCase{"...", true, false}, PlainCase{". .", true, false},
        // Port devices Windows also keeps: digit 0 and the superscript digits,
        // as Windows-1252 bytes (0xB9, 0xB2, 0xB3) or in UTF-8.
        PlainCase{"com0", true, false}, PlainCase{"LPT0.txt", true, false}, PlainCase{"COM\xB9", true, false},
        PlainCase{"com\xB2.log", true, false}, PlainCase{"Lpt\xB3", true, false},
        PlainCase{"LPT\xB9 . .txt", true, false}, PlainCase{"COM\xB3..", true, false},
        PlainCase{"COM\xC2\xB9", true, false}, PlainCase{"lpt\xC2\xB2.tar.gz", true, false},
        // C1 controls and the characters that reorder text, in UTF-8: refused
        // where names are UTF-8; ordinary ANSI bytes for Windows.
        PlainCase{"a\xC2\x80", false, true}, PlainCase{"\xC2\x9F", false, true},
        PlainCase{"x\xE2\x80\xAA", false, true}, PlainCase{"evil\xE2\x80\xAEtxt.exe", false, true},
        PlainCase{"\xE2\x81\xA6x", false, true}, PlainCase{"\xE2\x81\xA9", false, true},
        // Every other invisible format or separator character (Cf, Zl, Zp):
        // marks, zero-width characters, separators, the soft hyphen, tags.
        PlainCase{"a\xE2\x80\x8E" "b", false, true}, PlainCase{"a\xE2\x80\x8F", false, true},
        PlainCase{"\xE2\x80\xA8x", false, true}, PlainCase{"x\xE2\x80\xA9", false, true},
        PlainCase{"in\xE2\x80\x8Bvisible", false, true}, PlainCase{"\xEF\xBB\xBF" "bom", false, true},
        PlainCase{"soft\xC2\xADhyphen", false, true}, PlainCase{"tag\xF3\xA0\x81\x81", false, true},
        PlainCase{"word\xE2\x81\xA0joiner", false, true},
        // Ordinary names, device look-alikes among them.
        PlainCase{"COM\xB9\xB9", true, true}, PlainCase{"COM\xBC", true, true}, PlainCase{"xCOM1", true, true},
        PlainCase{"COM\xC2" "5", true, true}, PlainCase{"LPT\xC3\xB9", true, true}, PlainCase{"COM\xB9\xC2", true, true},
        PlainCase{"\xC2\xA0\xC2\xB9", true, true}, PlainCase{"\xE2\x80\xAF\xE2\x81\xA5\xE2\x80\x90", true, true},
        PlainCase{"COM10", true, true}, PlainCase{"LPT", true, true},
        PlainCase{"CONSOLE", true, true}, PlainCase{"Photos.zip", true, true},
        PlainCase{"My File (1).tar.gz", true, true}, PlainCase{".hidden", true, true}, PlainCase{"..a", true, true},
        PlainCase{"Fotos-\xC3\x9C" "bersicht.zip", true, true}, PlainCase{"\xE6\x97\xA5\xE6\x9C\xAC.txt", true, true},
        PlainCase{"caf\xE9.txt", true, true}));

}  // namespace
