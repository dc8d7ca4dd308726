// Piece file names and the rule for the rebuilt file's name.
#include "container/PieceNames.h"

#include <array>

std::string PieceFileName(std::string_view selfPath, std::int32_t n, std::string_view extensionStops) {
  std::string suffix = n < 10 ? ".00" : n < 100 ? ".0" : ".";
  suffix += std::to_string(n);

  const std::size_t stop = selfPath.find_last_of(extensionStops);
  std::string_view stem = selfPath;
  if (stop != std::string_view::npos && selfPath[stop] == '.') stem = selfPath.substr(0, stop);
  std::string result(stem);
  result += suffix;
  return result;
}

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The digit of COM1..COM9 and LPT1..LPT9; Windows reserves COM0, LPT0 and the
// superscript digits as well, written in Windows-1252 (0xB9, 0xB2, 0xB3) or
// in UTF-8 (C2 B9, C2 B2, C2 B3) where the system's code page is UTF-8.
bool IsDevicePortDigit(std::string_view digit) {
  if (digit.size() == 1) {
    const auto c = static_cast<unsigned char>(digit[0]);
    return (c >= '0' && c <= '9') || c == 0xB9 || c == 0xB2 || c == 0xB3;
  }
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// Windows opens these devices whatever the extension and whatever folder is
// in front of them, and ignores trailing spaces and dots before the extension.
bool IsWindowsDeviceName(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.remove_suffix(1);
  std::string upper;
  for (char c : base) upper += Upper(c);
  static constexpr std::array<std::string_view, 6> Plain{"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (auto device : Plain)
    if (upper == device) return true;
  if (upper.starts_with("COM") || upper.starts_with("LPT")) return IsDevicePortDigit(std::string_view(upper).substr(3));
  return false;
}

// The UTF-8 forms of the C1 controls (C2 80..C2 9F) and of the embedding,
// override and isolate characters (E2 80 AA..AE, E2 81 A6..A9).
bool HasUnicodeControl(std::string_view name) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(name[i]); };
  for (std::size_t i = 0; i + 1 < name.size(); ++i) {
    if (at(i) == 0xC2 && at(i + 1) >= 0x80 && at(i + 1) <= 0x9F) return true;
    if (at(i) == 0xE2 && i + 2 < name.size()) {
      if (at(i + 1) == 0x80 && at(i + 2) >= 0xAA && at(i + 2) <= 0xAE) return true;
      if (at(i + 1) == 0x81 && at(i + 2) >= 0xA6 && at(i + 2) <= 0xA9) return true;
    }
  }
  return false;
}

}  // namespace

std::string_view FileNameProblem(std::string_view name, bool windowsNames) {
  if (name.empty()) return "is empty";
  if (name == "." || name == "..") return "names a folder, not a file";
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '/' || c == '\\') return "contains a folder separator";
    if (c < 0x20 || c == 0x7F) return "contains a control character";
    if (windowsNames && c == ':') return "contains ':' (a drive or stream)";
  }
  if (!windowsNames) {
    if (HasUnicodeControl(name)) return "contains a control character or a text direction override";
    return {};
  }
  // Windows drops trailing dots and spaces, so "..." or ". ." would name the folder itself.
  if (name.find_first_not_of(". ") == std::string_view::npos) return "names a folder, not a file";
  if (IsWindowsDeviceName(name)) return "is a device name on Windows";
  return {};
}

bool IsPlainFileName(std::string_view name, bool windowsNames) { return FileNameProblem(name, windowsNames).empty(); }
