// Parsing and showing byte counts.
#include "cli/Sizes.h"

#include <array>
#include <cstdio>

namespace cli {

namespace {

// Converts byte counts from text and back, with no state but a constant table. ParseSize splits
// its text into digits and a suffix, finds the suffix in the table through SameLetters and checks
// the limit before it multiplies. SizeText builds on Human, which scales by 1024, while Grouped
// keeps the exact number.
struct Unit {
  std::string_view Name;
  std::uint64_t Bytes;
};

// Names must be in lower case, because SameLetters lowers only the user's text. The products are
// computed as int: 1024^3 is 1,073,741,824 and fits 32 bits, another factor of 1024 would not.
constexpr std::array<Unit, 10> Units{{
    {"k", 1024},
    {"m", 1024 * 1024},
    {"g", 1024 * 1024 * 1024},
    {"kib", 1024},
    {"mib", 1024 * 1024},
    {"gib", 1024 * 1024 * 1024},
    {"kb", 1000},
    {"mb", 1000 * 1000},
    {"gb", 1000 * 1000 * 1000},
    {"b", 1},
}};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameLetters(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (Lower(text[i]) != lower[i]) return false;
  return true;
}

}  // namespace

std::optional<std::string> ParseSize(std::string_view option, std::string_view text, std::int64_t limit,
                                     std::int64_t& value) {
  const std::string name(option);
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  const std::string_view suffix = text.substr(digits);
  // Zero marks an unknown suffix, which the check after the loop refuses; no suffix at all means
  // bytes.
  std::uint64_t unit = suffix.empty() ? 1 : 0;
  for (const Unit& u : Units)
    if (SameLetters(suffix, u.Name)) unit = u.Bytes;
  if (digits == 0 || unit == 0)
    return name + " \"" + std::string(text) +
           "\" is not a size: give a whole number of bytes, optionally followed by K, M, G (KiB, MiB, GiB: 1024, "
           "1024^2, 1024^3) or KB, MB, GB (1000, 1000^2, 1000^3)";
  // Grows no further once past the limit, so it never wraps.
  std::uint64_t number = 0;
  const auto max = static_cast<std::uint64_t>(limit);
  for (std::size_t i = 0; i < digits && number <= max; ++i)
    number = number * 10 + static_cast<std::uint64_t>(text[i] - '0');
  // Dividing the limit avoids an overflowing product. With a limit of 1,000,000 and K, max / unit
  // is 976, so 976K passes and 977K (1,000,448) is refused.
  if (number > max / unit)
    return name + " " + std::string(text) + " is more than " + std::to_string(limit) +
           " bytes, the largest size the format records";
  value = static_cast<std::int64_t>(number * unit);
  return std::nullopt;
}

std::string Grouped(std::int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  // Goes from right to left, so that a comma doesn't shift the positions still to come: 1048576
  // becomes 1048,576, then 1,048,576.
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<std::size_t>(i), ",");
  return n < 0 ? "-" + digits : digits;
}

std::string Human(double bytes) {
  static constexpr const char* Names[] = {"B", "KiB", "MiB", "GiB"};
  int unit = 0;
  // GiB is the last unit, so larger counts just grow: 2048 GiB shows as 2048.0 GiB.
  while (bytes >= 1024 && unit < 3) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, Names[unit]);
  return text;
}

std::string SizeText(std::int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  std::string text = Human(static_cast<double>(bytes));
  // "300.0 MiB" says no more than "300 MiB".
  const std::size_t point = text.find(".0 ");
  // Erases the point and the zero but keeps the space before the unit.
  if (point != std::string::npos) text.erase(point, 2);
  return text;
}

}  // namespace cli
