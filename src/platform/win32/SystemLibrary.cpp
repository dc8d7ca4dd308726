// Loading a system DLL from System32 only.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX 1
#include <windows.h>

#include "platform/SystemLibrary.h"

namespace platform {

void* LoadSystemLibrary(const char* name) {
  char path[MAX_PATH + 32];
  const UINT n = ::GetSystemDirectoryA(path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return nullptr;
  ::lstrcatA(path, "\\");
  ::lstrcatA(path, name);
  if (HMODULE module = ::LoadLibraryExA(path, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) return module;
  // Systems that know no search flags refuse them as a parameter error.
  // There the DLL's own folder (System32) takes the place of the program's
  // in the search (the stub takes the current folder out at start-up).
  if (::GetLastError() != ERROR_INVALID_PARAMETER) return nullptr;
  return ::LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace platform
