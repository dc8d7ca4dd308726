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
  if (upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")))
    return upper[3] >= '1' && upper[3] <= '9';
  return false;
}

}  // namespace

bool IsPlainFileName(std::string_view name, bool windowsNames) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
    if (windowsNames && c == ':') return false;
  }
  if (windowsNames) {
    // Windows drops trailing dots and spaces, so "..." or ". ." would name the folder itself.
    if (name.find_first_not_of(". ") == std::string_view::npos) return false;
    if (IsWindowsDeviceName(name)) return false;
  }
  return true;
}
