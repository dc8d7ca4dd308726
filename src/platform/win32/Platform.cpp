// Win32 implementation of the platform layer: ANSI file calls with the
// sharing modes the program relies on, and Windows path spelling.
//
// Paths are 8-bit strings in the system's ANSI code page, passed to the *A
// calls as they are: no conversion, no normalisation.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>

#include "platform/Platform.h"

namespace platform {

const PathRules NativePathRules{'\\', ".\\:", true};
const bool NativeTextIsUtf8 = false;

namespace {

std::error_code LastError() { return {static_cast<int>(::GetLastError()), std::system_category()}; }

HANDLE H(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
std::intptr_t Raw(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

// ReadFile and WriteFile move at most a DWORD at a time; a smaller step
// keeps every count well inside it.
constexpr std::size_t MaxStep = std::size_t{1} << 30;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A handle for the file at path, for reading attributes only; any sharing,
// so that it works on files other programs (or this one) hold open.
HANDLE OpenForAttributes(const std::string& path) {
  return ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

FileId IdOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return {};
  // Some network and virtual file systems give every file the index 0: no
  // identity can be had there.
  if (info.nFileIndexHigh == 0 && info.nFileIndexLow == 0) return {};
  return {info.dwVolumeSerialNumber, std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow, true};
}

// The part of a path that names a drive, a drive root or a network share:
// it is never created and never split into levels.
std::size_t RootLength(const std::string& path) {
  const auto size = path.size();
  auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  // Skips n components from pos on, each ended by a separator (or the end).
  auto skipComponents = [&](std::size_t pos, int n) {
    for (; n > 0 && pos < size; --n) {
      while (pos < size && !IsSeparator(path[pos])) ++pos;
      if (pos < size) ++pos;
    }
    return pos;
  };
  std::size_t pos = 0;
  if (size >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) && (path[2] == '?' || path[2] == '.') &&
      IsSeparator(path[3])) {
    pos = 4;  // \\?\ and \\.\ prefixes
    if (size >= pos + 4 && (path.compare(pos, 3, "UNC") == 0 || path.compare(pos, 3, "unc") == 0) &&
        IsSeparator(path[pos + 3]))
      return skipComponents(pos + 4, 2);  // \\?\UNC\server\share
  } else if (size >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    return skipComponents(2, 2);  // \\server\share
  }
  if (size >= pos + 2 && isLetter(path[pos]) && path[pos + 1] == ':') {
    pos += 2;  // C: (drive-relative) or C:\ (drive root)
    if (pos < size && IsSeparator(path[pos])) ++pos;
    return pos;
  }
  if (pos == 0 && size >= 1 && IsSeparator(path[0])) return 1;  // root of the current drive
  return pos;
}

}  // namespace

File File::OpenRead(const std::string& path, Sharing sharing, std::error_code& ec) {
  // Without FILE_SHARE_WRITE the open also fails while another program
  // holds the file open for writing.
  const DWORD share = sharing == Sharing::Read ? FILE_SHARE_READ : 0;
  HANDLE handle =
      ::CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ec = handle == INVALID_HANDLE_VALUE ? LastError() : std::error_code{};
  return File(Raw(handle));
}

File File::Create(const std::string& path, std::error_code& ec) {
  HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  ec = handle == INVALID_HANDLE_VALUE ? LastError() : std::error_code{};
  return File(Raw(handle));
}

std::error_code File::Seek(std::int64_t offset) {
  // The high-word form of SetFilePointer: INVALID_SET_FILE_POINTER is also a
  // valid low word, so only the last error tells a failure.
  LONG high = static_cast<LONG>(offset >> 32);
  ::SetLastError(NO_ERROR);
  const DWORD low = ::SetFilePointer(H(Handle), static_cast<LONG>(offset & 0xFFFFFFFF), &high, FILE_BEGIN);
  if (low == INVALID_SET_FILE_POINTER && ::GetLastError() != NO_ERROR) return LastError();
  return {};
}

std::int64_t File::Position(std::error_code& ec) const {
  LONG high = 0;
  ::SetLastError(NO_ERROR);
  const DWORD low = ::SetFilePointer(H(Handle), 0, &high, FILE_CURRENT);
  if (low == INVALID_SET_FILE_POINTER && ::GetLastError() != NO_ERROR) {
    ec = LastError();
    return -1;
  }
  ec.clear();
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(static_cast<DWORD>(high)) << 32 | low);
}

std::int64_t File::Length(std::error_code& ec) const {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(H(Handle), &size)) {
    ec = LastError();
    return -1;
  }
  ec.clear();
  return size.QuadPart;
}

std::size_t File::Read(void* buffer, std::size_t size, std::error_code& ec) {
  ec.clear();
  auto* out = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    DWORD got = 0;
    if (!::ReadFile(H(Handle), out + done, static_cast<DWORD>(std::min(size - done, MaxStep)), &got, nullptr)) {
      ec = LastError();
      break;
    }
    if (got == 0) break;  // end of file
    done += got;
  }
  return done;
}

std::error_code File::Write(const void* buffer, std::size_t size) {
  const auto* in = static_cast<const char*>(buffer);
  while (size > 0) {
    DWORD put = 0;
    if (!::WriteFile(H(Handle), in, static_cast<DWORD>(std::min(size, MaxStep)), &put, nullptr)) return LastError();
    if (put == 0) return std::make_error_code(std::errc::io_error);  // no progress
    in += put;
    size -= put;
  }
  return {};
}

std::error_code File::CopyFrom(File&, std::int64_t, std::int64_t&) {
  // Windows has no copy between two open handles; the joiner copies through
  // its buffer.
  return std::make_error_code(std::errc::not_supported);
}

FileId File::Id() const { return IdOfHandle(H(Handle)); }

void File::Close() {
  if (Handle != InvalidHandle) {
    ::CloseHandle(H(Handle));
    Handle = InvalidHandle;
  }
}

std::string OwnPath() {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    // A full buffer means the path was cut; try again with more room.
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    if (path.size() >= 32768) return {};  // longer than any Windows path
    path.resize(path.size() * 2);
  }
}

bool FileExists(const std::string& path) {
  // FindFirstFileA takes the last component as a pattern: a '*' or '?' (or
  // the DOS wildcards '<', '>', '"') would match other files, and no real
  // file name holds them. The \\?\ prefix is no pattern.
  const std::size_t from = path.starts_with("\\\\?\\") ? 4 : 0;
  if (path.find_first_of("*?<>\"", from) != std::string::npos) return false;
  WIN32_FIND_DATAA data;
  HANDLE find = ::FindFirstFileA(path.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  ::FindClose(find);
  return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool FolderExists(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void CreateFolders(const std::string& path) {
  std::string target = path;
  if (!target.empty() && IsSeparator(target.back())) target.pop_back();
  const std::size_t root = RootLength(target);
  // Every prefix behind the root that ends before a separator is a level,
  // outermost first. Levels that exist are left alone; a level that cannot
  // be created is passed over, and the levels below it fail in turn.
  for (std::size_t i = root + 1; i <= target.size(); ++i) {
    if (i < target.size() && !IsSeparator(target[i])) continue;
    const std::string level = target.substr(0, i);
    if (IsSeparator(level.back()) || FolderExists(level)) continue;  // doubled separators
    ::CreateDirectoryA(level.c_str(), nullptr);
  }
}

bool RemoveFile(const std::string& path) { return ::DeleteFileA(path.c_str()) != 0; }

std::string TempFolderPath() {
  std::string folder(MAX_PATH + 1, '\0');
  for (;;) {
    // On success the length without the NUL; when the buffer is too small,
    // the room needed with the NUL.
    const DWORD n = ::GetTempPathA(static_cast<DWORD>(folder.size()), folder.data());
    if (n == 0) return {};
    if (n < folder.size()) {
      folder.resize(n);
      return folder;
    }
    folder.resize(n);
  }
}

FileId IdOf(const std::string& path) {
  HANDLE handle = OpenForAttributes(path);
  if (handle == INVALID_HANDLE_VALUE) return {};
  const FileId id = IdOfHandle(handle);
  ::CloseHandle(handle);
  return id;
}

}  // namespace platform
