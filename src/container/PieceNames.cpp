// Piece file names and the rule for the rebuilt file's name.
#include "container/PieceNames.h"

#include <array>
#include <system_error>

#include "platform/Platform.h"

using namespace std::string_view_literals;

namespace {

// Divides value by 10 and returns the remainder, in 32-bit steps: 32-bit
// x86 has no 64-bit division, and the runtime's routine for it would come
// into the Windows stub for the few small numbers it writes. With
// value = high * 2^32 + low and 2^32 = 10 * 429496729 + 6, each of high and
// low is divided by 10 on its own and the remainders are carried over.
unsigned DivideBy10(std::uint64_t& value) {
  const auto high = static_cast<std::uint32_t>(value >> 32);
  const auto low = static_cast<std::uint32_t>(value);
  const std::uint32_t highRest = high % 10;
  const std::uint32_t carried = highRest * 6 + low % 10;  // at most 63
  const std::uint32_t lowQuotient = highRest * 429496729u + low / 10 + carried / 10;
  value = std::uint64_t{high / 10} << 32 | lowQuotient;
  return carried % 10;
}

}  // namespace

std::string DecimalText(std::int64_t n) {
  // Not std::to_string: its table of digit pairs would come into the
  // Windows stub for the few numbers it writes.
  std::array<char, 20> digits;
  auto at = digits.end();
  auto value = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  do {
    *--at = static_cast<char>('0' + DivideBy10(value));
  } while (value != 0);
  std::string text(n < 0 ? "-" : "");
  text.append(at, digits.end());
  return text;
}

std::string PieceFileName(std::string_view selfPath, std::int32_t n, std::string_view extensionStops) {
  const std::size_t stop = selfPath.find_last_of(extensionStops);
  std::string_view stem = selfPath;
  if (stop != std::string_view::npos && selfPath[stop] == '.') stem = selfPath.substr(0, stop);
  std::string result(stem);
  result += n < 10 ? ".00" : n < 100 ? ".0" : ".";
  result += DecimalText(n);
  return result;
}

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The digit of COM1..COM9 and LPT1..LPT9; Windows reserves COM0, LPT0 and the
// superscript digits as well, written in Windows-1252 (0xB9, 0xB2, 0xB3) or
// in UTF-8 (C2 B9, C2 B2, C2 B3) where the system's code page is UTF-8.
bool IsDevicePortDigit(std::string_view digit) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(digit[i]); };
  const auto superscript = [](unsigned char c) { return c == 0xB9 || c == 0xB2 || c == 0xB3; };
  if (digit.size() == 2) return at(0) == 0xC2 && superscript(at(1));
  return digit.size() == 1 && ((at(0) >= '0' && at(0) <= '9') || superscript(at(0)));
}

// Whether text spells upper (capitals), its ASCII letters in either case.
bool SameUpper(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (Upper(text[i]) != upper[i]) return false;
  return true;
}

// Windows opens these devices whatever the extension and whatever folder is
// in front of them, and ignores trailing spaces and dots before the extension.
bool IsWindowsDeviceName(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.remove_suffix(1);
  static constexpr std::string_view Plain[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const std::string_view device : Plain)
    if (SameUpper(base, device)) return true;
  const std::string_view port = base.substr(0, 3);
  if (SameUpper(port, "COM"sv) || SameUpper(port, "LPT"sv)) return IsDevicePortDigit(base.substr(3));
  return false;
}

// Whether c is a character that controls or shapes text without being seen:
// the C1 controls, and the Unicode format characters (category Cf: the
// embedding, override and isolate characters among them, marks such as
// U+200E, U+200F, joiners, U+200B, the soft hyphen, tags) and the line and
// paragraph separators (Zl, Zp: U+2028, U+2029). A name holding one could
// hide or disguise what it is.
bool IsInvisibleControl(char32_t c) {
  struct Range {
    char32_t First, Last;
  };
  static constexpr Range Ranges[] = {
      {0x80, 0x9F},       {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},     {0x6DD, 0x6DD},
      {0x70F, 0x70F},     {0x890, 0x891},     {0x8E2, 0x8E2},     {0x180E, 0x180E},   {0x200B, 0x200F},
      {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
      {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
      {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
  };
  for (const Range& range : Ranges)
    if (c >= range.First && c <= range.Last) return true;
  return false;
}

// Whether the UTF-8 text holds such a character. Bytes that are not UTF-8
// are passed over: they spell no character of these.
bool HasUnicodeControl(std::string_view name) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(name[i]); };
  for (std::size_t i = 0; i < name.size();) {
    const unsigned char lead = at(i);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length == 1 || i + length > name.size()) {
      ++i;
      continue;
    }
    char32_t c = lead & (0x7F >> length);
    bool valid = true;
    for (std::size_t k = 1; k < length; ++k) {
      if ((at(i + k) & 0xC0) != 0x80) valid = false;
      c = (c << 6) | (at(i + k) & 0x3F);
    }
    if (!valid) {
      ++i;
      continue;
    }
    if (IsInvisibleControl(c)) return true;
    i += length;
  }
  return false;
}

}  // namespace

namespace {

// What both systems refuse: nothing, a folder, a separator, a control
// character, and on Windows a drive or stream colon.
std::string_view CommonNameProblem(std::string_view name, bool windowsNames) {
  if (name.empty()) return "is empty";
  if (name == "."sv || name == ".."sv) return "names a folder, not a file";
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '/' || c == '\\') return "contains a folder separator";
    if (c < 0x20 || c == 0x7F) return "contains a control character";
    if (windowsNames && c == ':') return "contains ':' (a drive or stream)";
  }
  return {};
}

}  // namespace

std::string_view PosixFileNameProblem(std::string_view name) {
  if (const std::string_view problem = CommonNameProblem(name, false); !problem.empty()) return problem;
  if (HasUnicodeControl(name)) return "contains a control character, a text direction override or an invisible character";
  return {};
}

std::string_view WindowsFileNameProblem(std::string_view name) {
  if (const std::string_view problem = CommonNameProblem(name, true); !problem.empty()) return problem;
  // Windows drops trailing dots and spaces, so "..." or ". ." would name the folder itself.
  if (name.find_first_not_of(". ") == std::string_view::npos) return "names a folder, not a file";
  if (IsWindowsDeviceName(name)) return "is a device name on Windows";
  return {};
}

std::string ChecksumFilePath(const std::string& selfPath) {
  std::error_code unknown;
  std::string path = PieceFileName(platform::LongName(selfPath, unknown), 1, platform::NativePathRules.ExtensionStops);
  path.resize(path.size() - 3);  // "001"
  return path.append("sha256");
}
