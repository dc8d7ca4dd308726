// Tests of the checksum file format: reading as sha256sum writes, names that
// sha256sum escaped, conflicting lines, and names compared as the file system
// compares them. ChecksumsPosixTest.cpp has the lines sha256sum itself writes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "container/Checksums.h"
#include "platform/Hash.h"

namespace fs = std::filesystem;
using checksums::LineOutcome;
using checksums::NameRule;

namespace {

// The SHA-256 of the single byte "x", and of "y".
const std::string HashX = "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881";
const std::string HashY = "a1fce4363854ff888cff4b8e7875d600c2682390412a8cf79b37d0b11148b0fa";
const std::string UpperX = "2D711642B726B04401627CA9FBAC32F5C8530FB1903CC4DB02258717921A4881";

// HashX with the digit at position replaced by c.
std::string HashXWith(std::size_t position, char c) {
  std::string hex = HashX;
  hex[position] = c;
  return hex;
}

TEST(Checksums, ReadsLinesAsSha256sumWritesThem) {
  struct Case {
    const char* Name;
    std::string Text;
    std::vector<LineOutcome> Lines;
    std::vector<std::string> Names;  // of the entries, in order
    std::size_t MalformedLine;
  };
  const Case cases[] = {
      {"TextMode", HashX + "  a.001\n", {LineOutcome::Entry}, {"a.001"}, 0},
      {"BinaryMode", HashX + " *a.001\n", {LineOutcome::Entry}, {"a.001"}, 0},
      {"UpperCaseDigest", UpperX + "  a.001\n", {LineOutcome::Entry}, {"a.001"}, 0},
      {"NoFinalLineEnd", HashX + "  a.001", {LineOutcome::Entry}, {"a.001"}, 0},
      {"WindowsLineEnds", HashX + "  a.001\r\n\r\n", {LineOutcome::Entry, LineOutcome::Blank}, {"a.001"}, 0},
      {"TwoSpacesInAName", HashX + "  two  spaces\n", {LineOutcome::Entry}, {"two  spaces"}, 0},
      {"EscapedBackslash", "\\" + HashX + "  back\\\\slash\n", {LineOutcome::Entry}, {"back\\slash"}, 0},
      {"EscapedLineFeed", "\\" + HashX + "  line\\nfeed\n", {LineOutcome::Entry}, {"line\nfeed"}, 0},
      {"EscapedCarriageReturn", "\\" + HashX + "  carriage\\rreturn\n", {LineOutcome::Entry}, {"carriage\rreturn"}, 0},
      {"BackslashUnescapedWithoutTheMark", HashX + "  back\\slash\n", {LineOutcome::Entry}, {"back\\slash"}, 0},
      {"AnEscapeNeverWritten", "\\" + HashX + "  tab\\tbed\n", {LineOutcome::Malformed}, {}, 1},
      {"AnEscapeCutOff", "\\" + HashX + "  end\\\n", {LineOutcome::Malformed}, {}, 1},
      {"OneSpaceOnly", HashX + " a.001\n", {LineOutcome::Malformed}, {}, 1},
      {"ShortDigest", HashX.substr(1) + "  a.001\n", {LineOutcome::Malformed}, {}, 1},
      {"NoName", HashX + "  \n", {LineOutcome::Malformed}, {}, 1},
      // Characters beside the digits' and letters' ranges, first and last.
      {"NonHexLetterFirst", HashXWith(0, 'g') + "  a\n", {LineOutcome::Malformed}, {}, 1},
      {"NonHexCapitalLast", HashXWith(63, 'G') + "  a\n", {LineOutcome::Malformed}, {}, 1},
      {"AtSign", HashXWith(10, '@') + "  a\n", {LineOutcome::Malformed}, {}, 1},
      {"Backtick", HashXWith(21, '`') + "  a\n", {LineOutcome::Malformed}, {}, 1},
      {"Colon", HashXWith(32, ':') + "  a\n", {LineOutcome::Malformed}, {}, 1},
      {"Slash", HashXWith(43, '/') + "  a\n", {LineOutcome::Malformed}, {}, 1},
      {"SpaceInTheDigest", HashXWith(54, ' ') + "  a\n", {LineOutcome::Malformed}, {}, 1},
      {"LongDigest", HashX + "a  a.001\n", {LineOutcome::Malformed}, {}, 1},
      {"RepeatedWithTheSameDigest", HashX + "  a\n" + UpperX + " *a\n", {LineOutcome::Entry, LineOutcome::Repeated},
       {"a"}, 0},
      {"ConflictingDigests", HashX + "  a\n" + HashY + "  b\n" + HashY + "  a\n",
       {LineOutcome::Entry, LineOutcome::Entry, LineOutcome::Conflict}, {"a", "b"}, 0},
      {"MalformedAfterGoodLines", HashX + "  a\nnot a line\n", {LineOutcome::Entry, LineOutcome::Malformed}, {"a"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const checksums::Parsed parsed = checksums::Parse(c.Text, NameRule::Exact);
    EXPECT_EQ(checksums::LineOutcomes(c.Text, NameRule::Exact), c.Lines);
    EXPECT_EQ(parsed.MalformedLine, c.MalformedLine);
    std::vector<std::string> names;
    for (const auto& entry : parsed.Entries) {
      names.push_back(entry.Name);
      // Digits of either case give the same digest.
      const std::string hex = platform::HexOf(entry.Digest);
      EXPECT_TRUE(hex == HashX || hex == HashY) << hex;
    }
    EXPECT_EQ(names, c.Names);
  }
}

// The last line does not win: a name given two digests is marked, whichever
// digest the file's data has.
TEST(Checksums, ConflictingLinesMarkTheName) {
  const checksums::Parsed parsed = checksums::Parse(HashX + "  a\n" + HashY + "  a\n", NameRule::Exact);
  const checksums::Entry* entry = checksums::Find(parsed, "a", NameRule::Exact);
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->Conflicting);
  EXPECT_EQ(platform::HexOf(entry->Digest), HashX);
}

TEST(Checksums, NamesAreComparedAsTheFileSystemDoes) {
  struct Case {
    const char* Listed;
    const char* Asked;
    bool Exact, IgnoreCase;
  };
  const Case cases[] = {
      {"Photos.exe", "Photos.exe", true, true},
      {"Photos.exe", "photos.EXE", false, true},
      {"Photos.002", "Photos.02", false, false},
      {"caf\xE9.zip", "CAF\xC9.ZIP", false, true},  // é and É in Windows-1252
      {"a\xF7", "a\xD7", false, false},             // ÷ and × are no letters
      // The four pairs whose capitals lie apart from the others: š Š, œ Œ, ž Ž, ÿ Ÿ.
      {"\x9A\x9C\x9E\xFF", "\x8A\x8C\x8E\x9F", false, true},
      {"\x8A", "\x9A", false, true},
      {"\x9F", "\xBF", false, false},  // Ÿ and ¿: only ÿ is Ÿ's small letter
      {"a.001", "a.001 ", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Asked);
    EXPECT_EQ(checksums::SameName(c.Listed, c.Asked, NameRule::Exact), c.Exact);
    EXPECT_EQ(checksums::SameName(c.Listed, c.Asked, NameRule::IgnoreCase), c.IgnoreCase);
  }
  // Under the case-blind rule, two spellings are one name; their digests conflict.
  const std::string text = HashX + "  Photos.002\n" + HashY + "  photos.002\n";
  EXPECT_FALSE(checksums::Parse(text, NameRule::Exact).Entries[0].Conflicting);
  const checksums::Parsed blind = checksums::Parse(text, NameRule::IgnoreCase);
  ASSERT_EQ(blind.Entries.size(), 1u);
  EXPECT_TRUE(blind.Entries[0].Conflicting);
  EXPECT_NE(checksums::Find(blind, "PHOTOS.002", NameRule::IgnoreCase), nullptr);
}

// A checksum file as long as a rebuild reads (16 MiB: some 240,000 lines)
// is read without comparing each name with every other: every name is
// found, repeats and conflicts among them too. The time goes to the log; no
// test asserts a speed.
TEST(Checksums, ALongFileIsReadAndSearchedByItsNames) {
  std::string text;
  std::size_t lines = 0;
  auto name = [](std::size_t n) { return "Piece of a long set." + std::to_string(n); };
  while (text.size() + 100 < std::size_t{16} << 20) {
    // Every thousandth line repeats an earlier name, in another case for
    // every other one.
    std::string listed = name(lines);
    if (lines % 1000 == 999) listed = lines % 2000 == 999 ? name(lines - 500) : "PIECE OF A LONG SET." + std::to_string(lines - 500);
    text += (lines % 1000 == 999 && lines % 2000 != 999 ? HashY : HashX) + "  " + listed + "\n";
    ++lines;
  }
  for (const NameRule rule : {NameRule::Exact, NameRule::IgnoreCase}) {
    const auto started = std::chrono::steady_clock::now();
    const checksums::Parsed parsed = checksums::Parse(text, rule);
    std::size_t found = 0;
    for (std::size_t n = 0; n < lines; ++n) found += checksums::Find(parsed, name(n), rule) != nullptr;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    std::printf("%zu lines (%zu bytes) read and every name looked up in %.3f s\n", lines, text.size(), took.count());
    SCOPED_TRACE(rule == NameRule::Exact ? "Exact" : "IgnoreCase");
    EXPECT_EQ(parsed.MalformedLine, 0u);
    // The repeats with a capital spelling are names of their own, byte for byte.
    const std::size_t repeats = lines / 1000, blind = repeats / 2;
    EXPECT_EQ(parsed.Entries.size(), rule == NameRule::Exact ? lines - repeats + blind : lines - repeats);
    EXPECT_EQ(found, lines - repeats);
    EXPECT_EQ(checksums::Find(parsed, "Piece of a long set.", rule), nullptr);
    const checksums::Entry* conflicting = checksums::Find(parsed, name(1499), rule);
    ASSERT_NE(conflicting, nullptr);
    EXPECT_EQ(conflicting->Conflicting, rule == NameRule::IgnoreCase);
    EXPECT_FALSE(checksums::Find(parsed, name(499), rule)->Conflicting);
  }
}

}  // namespace
