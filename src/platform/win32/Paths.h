// The Windows platform layer's own path helpers, shared by its files (the
// platform layer is split so that a program links only the parts it calls).
#pragma once

#include <cstddef>
#include <string>

namespace platform::win32 {

// Wide text back in the ANSI code page; false when a character has no
// exact spelling there.
bool Narrow(const std::wstring& wide, std::string& text);
// The path for the wide calls (a long one made absolute, with \\?\).
std::wstring WidePath(const std::string& path);
// Where the last component of a path starts.
std::size_t NameStart(const std::string& path);
// Whether FindFirstFile would take the path's last component as a pattern.
bool HasWildcards(const std::string& path);
// The file name that the temporary files of finalPath start with.
std::string TemporaryStem(const std::string& finalPath);

}  // namespace platform::win32
