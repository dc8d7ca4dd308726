// A file held open by "another program": a raw Win32 handle with the access
// and sharing a test chooses, closed when the object goes.
#pragma once

#include "WindowsApi.h"

#include <string>

class HeldFile {
 public:
  HeldFile(const std::string& path, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING)
      : Handle(::CreateFileA(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~HeldFile() {
    if (Valid()) ::CloseHandle(Handle);
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  bool Valid() const { return Handle != INVALID_HANDLE_VALUE; }

 private:
  HANDLE Handle;
};
