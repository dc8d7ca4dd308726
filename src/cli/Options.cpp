// The option table's parser and help list.
#include "cli/Options.h"

#include <algorithm>

namespace cli {

namespace {

// Turns the arguments into a list of positionals and calls to the table's Take functions, and lays
// out the same table as help text. Parse looks up each option argument with Find, settles where
// its value comes from and hands it to Take at once, so the options before a failing argument have
// already taken effect when Error is returned. HelpList builds its left column from Spelling.
std::string Spelling(const Option& option) {
  std::string text;
  if (option.Short != 0) {
    text += '-';
    text += option.Short;
  }
  if (option.Short != 0 && !option.Long.empty()) text += ", ";
  text += option.Long;
  return text;
}

// Only whole names match: a shortened long name, or short options run together as in -ab, come
// back as null.
const Option* Find(std::span<const Option> options, std::string_view name) {
  for (const Option& option : options) {
    if (!option.Long.empty() && option.Long == name) return &option;
    if (option.Short != 0 && name.size() == 2 && name[0] == '-' && name[1] == option.Short) return &option;
  }
  return nullptr;
}

}  // namespace

Parsed Parse(std::span<const Option> options, int argc, const char* const* argv) {
  Parsed parsed;
  // One counter per table entry, not per spelling, so that -o followed by the long name of the
  // same option counts as given twice.
  std::vector<int> seen(options.size(), 0);
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      parsed.Positional.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::string_view name = arg;
    // Optional, so that "--title=" (an empty value) stays distinct from "--title" (take the next
    // argument).
    std::optional<std::string_view> inlineValue;
    if (arg.starts_with("--")) {
      // Splits at the first '=' only: --title=a=b gives the value a=b.
      if (const auto eq = arg.find('='); eq != std::string_view::npos) {
        name = arg.substr(0, eq);
        inlineValue = arg.substr(eq + 1);
      }
    }
    const Option* option = Find(options, name);
    if (option == nullptr) {
      parsed.Error = "unknown option " + std::string(name);
      return parsed;
    }
    const std::string shown(name);
    if (seen[static_cast<std::size_t>(option - options.data())]++ > 0) {
      parsed.Error = shown + " is given twice";
      return parsed;
    }
    std::string_view value;
    if (option->ValueName.empty()) {
      if (inlineValue) {
        parsed.Error = shown + " takes no value";
        return parsed;
      }
    } else if (inlineValue) {
      value = *inlineValue;
    } else if (i + 1 < argc) {
      // The next argument is the value whatever it looks like, even "--" or another option's name.
      value = argv[++i];
    } else {
      parsed.Error = shown + " needs a value";
      return parsed;
    }
    if (option->Take) {
      if (auto refused = option->Take(value)) {
        parsed.Error = std::move(refused);
        return parsed;
      }
    }
  }
  return parsed;
}

std::string HelpList(std::span<const Option> options, std::size_t width) {
  // The help column starts after the longest left side that is still short;
  // a longer one puts its help on the next line.
  constexpr std::size_t Indent = 2, Gap = 2, MaxLeft = 22;
  std::size_t column = 0;
  std::vector<std::string> lefts;
  for (const Option& option : options) {
    std::string left = Spelling(option);
    if (!option.ValueName.empty()) {
      left += ' ';
      left += option.ValueName;
    }
    // Left sides of 10, 18 and 30 characters make the column 18, then 22 with indent and gap; the
    // one of 30 doesn't count and gets its own line.
    if (left.size() <= MaxLeft) column = std::max(column, left.size());
    lefts.push_back(std::move(left));
  }
  column += Indent + Gap;
  // Comparing before subtracting keeps the unsigned difference from wrapping. The text gets at
  // least 20 columns, even if lines then exceed width.
  const std::size_t textWidth = width > column + 20 ? width - column : 20;

  std::string out;
  for (std::size_t k = 0; k < options.size(); ++k) {
    std::string line = std::string(Indent, ' ') + lefts[k];
    if (line.size() + Gap > column) {
      out += line + "\n";
      line.clear();
    }
    line.resize(column, ' ');
    // Words of the help text, filled line by line.
    std::string_view rest = options[k].Help;
    std::size_t used = 0;
    bool any = false;
    while (!rest.empty()) {
      const std::size_t start = rest.find_first_not_of(' ');
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      const std::size_t end = std::min(rest.find(' '), rest.size());
      const std::string_view word = rest.substr(0, end);
      rest.remove_prefix(end);
      // Without the test of any, a word longer than textWidth would first emit an empty line; it
      // goes out whole instead, past the width.
      if (any && used + 1 + word.size() > textWidth) {
        out += line + "\n";
        line.assign(column, ' ');
        used = 0;
        any = false;
      }
      if (any) {
        line += ' ';
        ++used;
      }
      line += word;
      used += word.size();
      any = true;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

}  // namespace cli
