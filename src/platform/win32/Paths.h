// The Windows platform layer's own path helpers, shared by its files (the
// platform layer is split so that a program links only the parts it calls).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace platform::win32 {

// Text for the wide calls in one buffer, ended by a NUL. Room may be left
// in front of it, where a prefix can go without copying the text.
class WideText {
 public:
  WideText() = default;
  // size characters, not set yet, behind room free ones.
  explicit WideText(std::size_t size, std::size_t room = 0);
  const wchar_t* CStr() const { return Chars ? Chars.get() + Start : L""; }
  wchar_t* Data() { return Chars.get() + Start; }
  std::size_t Size() const { return Length; }
  bool Empty() const { return Length == 0; }
  wchar_t operator[](std::size_t i) const { return Chars[Start + i]; }
  bool StartsWith(const wchar_t* prefix) const;
  // Keeps the first size characters.
  void Shorten(std::size_t size);
  // Puts prefix in place of the first drop characters, in the room in front.
  void ReplaceFront(std::size_t drop, const wchar_t* prefix);

 private:
  std::unique_ptr<wchar_t[]> Chars;
  std::size_t Start = 0;
  std::size_t Length = 0;
};

// Wide text (ended by a NUL) back in the ANSI code page; false when a
// character has no exact spelling there.
bool Narrow(const wchar_t* wide, std::string& text);
// The path for the wide calls (a long one made absolute, with \\?\).
WideText WidePath(std::string_view path);
// Where the last component of a path starts.
std::size_t NameStart(const std::string& path);
// Whether FindFirstFile would take the path's last component as a pattern.
bool HasWildcards(const std::string& path);
// The file name that the temporary files of finalPath start with.
std::string TemporaryStem(const std::string& finalPath);

}  // namespace platform::win32
