// Header text decoding (UTF-8 where valid, Windows-1252 otherwise) and the
// rebuilt file's name.
#include "container/HeaderText.h"

#include "container/PieceNames.h"
#include "platform/Platform.h"

#include <array>
#include <cstdint>
#include <utility>

namespace {

// Windows-1252 bytes 0x80..0x9F. The five bytes the code page leaves
// undefined map to the C1 control of the same value, as Windows does.
constexpr std::array<char32_t, 32> HighControls{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The length of the well-formed UTF-8 sequence at the start of s (no
// overlong forms, no surrogates, nothing above U+10FFFF), or 0.
std::size_t Utf8SequenceLength(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const auto continuation = [&](std::size_t i, std::uint8_t low = 0x80, std::uint8_t high = 0xBF) {
    return i < s.size() && byte(i) >= low && byte(i) <= high;
  };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const std::uint8_t low = lead == 0xE0 ? 0xA0 : 0x80;
    const std::uint8_t high = lead == 0xED ? 0x9F : 0xBF;
    return continuation(1, low, high) && continuation(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const std::uint8_t low = lead == 0xF0 ? 0x90 : 0x80;
    const std::uint8_t high = lead == 0xF4 ? 0x8F : 0xBF;
    return continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
  }
  return 0;
}

}  // namespace

std::string DecodeHeaderText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  while (!bytes.empty()) {
    if (const std::size_t n = Utf8SequenceLength(bytes)) {
      out.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
      continue;
    }
    const auto b = static_cast<std::uint8_t>(bytes.front());
    AppendUtf8(out, b >= 0x80 && b <= 0x9F ? HighControls[b - 0x80] : char32_t{b});
    bytes.remove_prefix(1);
  }
  return out;
}

// The five bytes Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90,
// 0x9D): a header text holding one shows a control character, not a
// letter, so they are never written, as bytes nor as the C1 controls of
// their values.
namespace {
bool UndefinedIn1252(char32_t c) { return c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D; }
}  // namespace

std::optional<std::string> EncodeWindows1252(std::string_view utf8, char32_t& missing) {
  std::string out;
  while (!utf8.empty()) {
    const std::size_t n = Utf8SequenceLength(utf8);
    if (n <= 1) {
      const auto b = static_cast<char32_t>(static_cast<std::uint8_t>(utf8.front()));
      if (UndefinedIn1252(b)) {
        missing = b;
        return std::nullopt;
      }
      out += utf8.front();
      utf8.remove_prefix(1);
      continue;
    }
    const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<std::uint8_t>(utf8[i])); };
    char32_t c = byte(0) & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (byte(k) & 0x3F);
    utf8.remove_prefix(n);
    if (c >= 0xA0 && c <= 0xFF) {
      out += static_cast<char>(c);
      continue;
    }
    std::size_t i = 0;
    while (i < HighControls.size() && HighControls[i] != c) ++i;
    if (i == HighControls.size() || UndefinedIn1252(c)) {
      missing = c;
      return std::nullopt;
    }
    out += static_cast<char>(0x80 + i);
  }
  return out;
}

std::string NativeHeaderText(std::string_view bytes) {
  return platform::NativeTextIsUtf8 ? DecodeHeaderText(bytes) : std::string(bytes);
}

namespace {

OutputName NamedUnless(std::string name, std::string_view problem) {
  OutputName result;
  result.Problem = problem;
  if (result.Accepted()) result.Name = std::move(name);
  return result;
}

}  // namespace

OutputName OutputFileName(std::string_view fileNameBytes, bool utf8Text, bool windowsNames) {
  std::string name = utf8Text ? DecodeHeaderText(fileNameBytes) : std::string(fileNameBytes);
  const std::string_view problem = FileNameProblem(name, windowsNames);
  return NamedUnless(std::move(name), problem);
}

// OutputFileName with this system's constants, so that the other system's
// decoding and name rules are not linked where they are never used.
OutputName NativeOutputFileName(std::string_view fileNameBytes) {
  std::string name = NativeHeaderText(fileNameBytes);
  const std::string_view problem = FileNameProblem(name, platform::NativePathRules.WindowsNames);
  return NamedUnless(std::move(name), problem);
}
