// A command-line tool's options, declared once in a table that gives both the
// parser and the option list of the --help text.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// One option, given at most once. Take receives the value (empty for a flag) and returns why it
// is refused, or nothing when it is taken. An entry named "--" only shows
// the end of options in the help list.
struct Option {
  std::string_view Long;       // "--title", or empty for a short name alone
  char Short = 0;              // 'o' for -o, or 0
  std::string_view ValueName;  // "T" for "--title T"; empty for a flag
  std::string_view Help;       // one paragraph; wrapped by HelpList
  std::function<std::optional<std::string>(std::string_view value)> Take;
};

struct Parsed {
  std::vector<std::string> Positional;
  std::optional<std::string> Error;  // the first problem, for a usage message
};

// Reads argv[1..argc-1]. Values follow their option as the next argument,
// or after '=' in the long form (--title=T). "--" ends the options; "-"
// alone is a positional argument. Stops at the first problem.
Parsed Parse(std::span<const Option> options, int argc, const char* const* argv);

// The option list for --help: names and value on the left, the help text
// wrapped to the right of them, within width columns.
std::string HelpList(std::span<const Option> options, std::size_t width = 79);

}  // namespace cli
