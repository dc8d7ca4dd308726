// Tests of the option table: what the parser accepts and refuses, and the
// help list made from the same table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "cli/JoinCommand.h"
#include "cli/Options.h"
#include "cli/Sizes.h"
#include "stub/StubOptions.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A table like a tool's: a short and long flag, a value option, a short
// value option, a repeatable one, and one whose value is checked.
struct Table {
  // Each field is written by one callback in Options() and starts out false or empty, so a default
  // left after parsing means its option did not take effect.
  bool Verbose = false;
  std::string Name;
  std::string Out;
  std::vector<std::string> Includes;
  std::string Level;

  // The callbacks capture this, so the returned options must not be used after the table is gone.
  // A callback returns an empty optional to accept its value, or the message that Parse hands back
  // as its Error.
  std::vector<cli::Option> Options() {
    return {
        {"--verbose", 'v', "", "say more", [this](std::string_view) -> std::optional<std::string> {
           Verbose = true;
           return {};
         }},
        {"--name", 0, "NAME", "the name", [this](std::string_view v) -> std::optional<std::string> {
           Name = v;
           return {};
         }},
        {"", 'o', "OUT", "the output", [this](std::string_view v) -> std::optional<std::string> {
           Out = v;
           return {};
         }},
        {"--include", 'I', "DIR", "a folder",
         [this](std::string_view v) -> std::optional<std::string> {
           Includes.emplace_back(v);
           return {};
         }},
        {"--level", 0, "N", "a digit", [this](std::string_view v) -> std::optional<std::string> {
           // The size is tested first, so v[0] is not read for the empty value of --level=. A
           // refused value returns before Level is assigned.
           if (v.size() != 1 || v[0] < '0' || v[0] > '9') return "--level wants one digit, not " + std::string(v);
           Level = v;
           return {};
         }},
    };
  }
};

// Takes args by value to put a program name in front, where argv[0] stands. Unlike a real argv the
// array has no closing null pointer, so Parse has only the count to go by.
cli::Parsed ParseWith(Table& table, std::vector<const char*> args) {
  args.insert(args.begin(), "tool");
  const auto options = table.Options();
  return cli::Parse(options, static_cast<int>(args.size()), args.data());
}

TEST(OptionTable, TakesValuesInEveryFormAndKeepsPositionalsInOrder) {
  Table t;
  // The second --name comes after --, so it is a positional and not a repeat, which would be
  // refused.
  const cli::Parsed p = ParseWith(t, {"a", "-v", "--name", "x y", "b", "-o", "-", "--include=one",
                                      "--level=7", "--", "--name", "-"});
  ASSERT_EQ(p.Error, std::nullopt);
  EXPECT_TRUE(t.Verbose);
  EXPECT_EQ(t.Name, "x y");
  EXPECT_EQ(t.Out, "-") << "a value may look like an option";
  EXPECT_THAT(t.Includes, ElementsAre("one"));
  EXPECT_EQ(t.Level, "7");
  EXPECT_THAT(p.Positional, ElementsAre("a", "b", "--name", "-")) << "after --, everything is positional";
}

TEST(OptionTable, RefusesWithTheNameAsGiven) {
  struct Case {
    std::vector<const char*> Args;
    std::string Error;
  };
  // The -v and --verbose row shows that both spellings count as one option, and that the message
  // carries the spelling of the repeat.
  const Case cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"-x"}, "unknown option -x"},
      {{"--verbose=yes"}, "--verbose takes no value"},
      {{"--name"}, "--name needs a value"},
      {{"a", "-o"}, "-o needs a value"},
      {{"--name", "a", "--name=b"}, "--name is given twice"},
      {{"-v", "--verbose"}, "--verbose is given twice"},
      {{"--level", "12"}, "--level wants one digit, not 12"},
      {{"--level="}, "--level wants one digit, not "},  // an empty value is a value
      {{"--level", "1", "--bogus", "--name"}, "unknown option --bogus"},  // the first problem
  };
  for (const Case& c : cases) {
    Table t;
    // An empty optional never equals a string, so a case that parses without a problem fails here
    // too.
    EXPECT_EQ(ParseWith(t, c.Args).Error, c.Error);
  }
}

TEST(OptionTable, HelpListsEveryOptionWithinTheWidthAndKeepsEveryWord) {
  Table t;
  std::vector<cli::Option> options = t.Options();
  const std::string longHelp =
      "a help text long enough to be wrapped over several lines, with every word kept in its order and none cut";
  // The callback is null because this list is only formatted, not parsed. The option goes last so
  // that all lines after its name belong to its help.
  options.push_back({"--a-very-long-option-name", 0, "VALUE", longHelp, nullptr});
  const std::string help = cli::HelpList(options, 60);

  EXPECT_THAT(help, HasSubstr("  -v, --verbose  "));
  EXPECT_THAT(help, HasSubstr("  -o OUT  "));
  EXPECT_THAT(help, HasSubstr("  -I, --include DIR  "));
  EXPECT_THAT(help, HasSubstr("  --a-very-long-option-name VALUE\n")) << "too long a name gets a line of its own";

  // The lines after the long name's own line hold its help, wrapped.
  std::istringstream lines(help);
  std::string words, line;
  bool inLongHelp = false;
  while (std::getline(lines, line)) {
    EXPECT_LE(line.size(), 60u) << line;
    if (inLongHelp) {
      words += words.empty() ? "" : " ";
      // Drops the indent. A blank line would make substr throw, since nothing but spaces gives
      // npos.
      words += line.substr(line.find_first_not_of(' '));
    }
    // Updated after the line is used, so the line holding the name is not collected as help.
    inLongHelp = inLongHelp || line.starts_with("  --a-very-long-option-name");
  }
  EXPECT_EQ(words, longHelp);
}

// ---- Sizes, as split takes them ---------------------------------------------

struct SizeCase {
  const char* Text;
  std::int64_t Bytes;  // -1: refused
};

TEST(ParseSizeTest, UnitsCountIn1024sOr1000sInEitherCase) {
  // K and KiB multiply by 1024 and KB by 1000: 9K is 9216, 9KB is 9000. 2G is 2147483648, one past
  // the limit, while 2GB still fits. 18446744073709551617 is 2 to the 64th plus 1, which would
  // wrap round to 1 in 64 bits.
  const SizeCase cases[] = {
      {"0", 0},          {"9", 9},          {"9B", 9},         {"9b", 9},
      {"9K", 9216},      {"9k", 9216},      {"9KiB", 9216},    {"9kib", 9216},    {"9KB", 9000},   {"9kB", 9000},
      {"9M", 9437184},   {"9MiB", 9437184}, {"9MB", 9000000},  {"9mb", 9000000},
      {"1G", 1073741824}, {"1GiB", 1073741824}, {"2GB", 2000000000}, {"1g", 1073741824},
      {"2147483647", 2147483647},
      // Past the limit, however it is spelled; never wrapped round.
      {"2147483648", -1}, {"2G", -1},  {"3GB", -1}, {"99999999999999999999999", -1}, {"18446744073709551617", -1},
      // Not sizes.
      {"", -1}, {"K", -1}, {"-1", -1}, {"1.5M", -1}, {"9 MB", -1}, {"9MBB", -1}, {"9TB", -1}, {"9Ki", -1},
      {"0x10", -1}, {"+9", -1},
  };
  for (const SizeCase& c : cases) {
    // No row expects -7, so any write to value during a refusal shows up.
    std::int64_t value = -7;
    const auto problem = cli::ParseSize("--size", c.Text, 2147483647, value);
    if (c.Bytes < 0) {
      EXPECT_TRUE(problem.has_value()) << c.Text << " gave " << value;
      EXPECT_EQ(value, -7) << c.Text << ": the value is left alone";
    } else {
      EXPECT_FALSE(problem.has_value()) << c.Text << ": " << problem.value_or("");
      EXPECT_EQ(value, c.Bytes) << c.Text;
    }
  }
}

TEST(SizeTextTest, WholeUnitsWithoutADecimal) {
  EXPECT_EQ(cli::SizeText(0), "0 bytes");
  EXPECT_EQ(cli::SizeText(1), "1 byte");
  EXPECT_EQ(cli::SizeText(1023), "1023 bytes");
  EXPECT_EQ(cli::SizeText(1024), "1 KiB");
  EXPECT_EQ(cli::SizeText(300 * 1024 * 1024), "300 MiB");
  // 25,000,000 / 1,048,576 is about 23.84, cut to one decimal place.
  EXPECT_EQ(cli::SizeText(25'000'000), "23.8 MiB");
  // One byte short of 2 GiB: it rounds to 2.0, and the zero decimal is left out.
  EXPECT_EQ(cli::SizeText(2147483647), "2 GiB");
}


// The Windows stub takes the Linux stub's options with a front end of its
// own (src/stub/StubOptions.cpp, kept small for its size budget): the same
// options, spelled alike, and the same --help text.
TEST(WindowsStubOptionsTest, AreTheLinuxStubsOptions) {
  cli::JoinRequest request;
  const std::vector<cli::Option> table = cli::JoinOptionTable(request);
  // An assertion that ends the test, because the loop indexes both tables with the same i. Rows
  // are paired by position, so the order of the options must agree as well.
  ASSERT_EQ(table.size(), std::size(stuboptions::Options));
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].Long);
    EXPECT_EQ(stuboptions::Options[i].Long, table[i].Long);
    EXPECT_EQ(stuboptions::Options[i].Short, table[i].Short);
    // One table stores whether a value is taken as a flag; in the other a value name that is not
    // empty says so.
    EXPECT_EQ(stuboptions::Options[i].Value, !table[i].ValueName.empty());
  }
  const char* argv[] = {"Photos.exe", "--help"};
  ::testing::internal::CaptureStdout();
  const int status = cli::JoinCommand("Photos.exe", 2, argv, std::string("Photos.exe"), 4096);
  // Ends the capture before anything is checked, so that failure messages are not swallowed by it.
  const std::string linuxHelp = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0);
  // HelpAfterProgram begins right after the program's name, so the usage prefix is added here with
  // the same name that JoinCommand was given.
  EXPECT_EQ("Usage: Photos.exe" + std::string(stuboptions::HelpAfterProgram), linuxHelp);
}

}  // namespace
