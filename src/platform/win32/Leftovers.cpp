// Removing the temporary files that runs killed before they could finish
// left beside an output. Only the command-line rebuild calls it: in a file
// of its own, the stubs do not carry it.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX 1
#include <windows.h>

#include <algorithm>

#include "platform/Platform.h"
#include "platform/win32/Paths.h"

namespace platform {

using win32::HasWildcards;
using win32::NameStart;
using win32::Narrow;
using win32::TemporaryStem;
using win32::WidePath;

std::vector<std::string> RemoveAbandonedTemporaries(const std::string& finalPath) {
  const std::string folder = finalPath.substr(0, NameStart(finalPath));
  const std::string start = "." + TemporaryStem(finalPath) + ".";
  std::vector<std::string> removed;
  if (HasWildcards(start)) return removed;
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileW(WidePath(folder + start + "*.part").CStr(), &data);
  if (find == INVALID_HANDLE_VALUE) return removed;
  do {
    std::string name;
    if (!Narrow(data.cFileName, name)) continue;
    // ".NAME." then eight letters or digits, then ".part": the names
    // CreateTemporary makes. The pattern also matches short aliases, which
    // the exact comparison here does not.
    if (name.size() != start.size() + 13 || !name.starts_with(start) || !name.ends_with(".part")) continue;
    const std::string suffix = name.substr(start.size(), 8);
    if (!std::all_of(suffix.begin(), suffix.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }))
      continue;
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    // CreateTemporary makes its files hidden and open without sharing in
    // one step: a file of the same name that another program writes, not
    // hidden, is not this program's to remove.
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) == 0) continue;
    // A run that is writing holds its file open without sharing: the
    // deletion fails with a sharing violation and the file stays.
    const std::string path = folder + name;
    if (::DeleteFileW(WidePath(path).CStr())) removed.push_back(path);
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
  return removed;
}

}  // namespace platform
