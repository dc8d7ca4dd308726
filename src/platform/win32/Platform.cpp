// Win32 implementation of the platform layer: file calls with the sharing
// modes the program relies on, the output's temporary file, and Windows
// path spelling.
//
// Paths are 8-bit strings in the system's ANSI code page, as the window and
// the header give them. They reach the system through the wide calls,
// converted exactly as the *A calls convert them; a path too long for those
// calls is made absolute and given the \\?\ prefix, which lifts the limit.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX 1
#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <memory>

#include "platform/Platform.h"
#include "platform/win32/Paths.h"

namespace platform {

using win32::HasWildcards;
using win32::NameStart;
using win32::Narrow;
using win32::TemporaryStem;
using win32::WidePath;
using win32::WideText;

std::size_t FileNameStart(std::string_view path) {
  const std::size_t separator = path.find_last_of("\\/");
  std::size_t start = separator == std::string_view::npos ? 0 : separator + 1;
  if (start == 0 && path.size() >= 2 && path[1] == ':') start = 2;
  return start;
}

std::string Joined(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && path.back() != '\\' && path.back() != '/' && path.back() != ':') path += '\\';
  path += name;
  return path;
}

std::string FolderNamed(std::string_view path, bool closingSeparator) {
  std::string folder = FolderOf(path);
  if (folder.empty()) return ".";
  // "C:" ends in no separator; without the one of "C:\\" it would name the
  // drive's current folder instead of its root.
  const std::size_t size = folder.size();
  if (!closingSeparator && size > 1 && folder[size - 1] != ':' && folder[size - 2] != ':') folder.pop_back();
  return folder;
}

namespace {

std::error_code LastError() { return {static_cast<int>(::GetLastError()), std::system_category()}; }
std::error_code ErrorOf(DWORD error) { return {static_cast<int>(error), std::system_category()}; }

HANDLE H(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
std::intptr_t Raw(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

// ReadFile and WriteFile move at most a DWORD at a time; a smaller step
// keeps every count well inside it.
constexpr std::size_t MaxStep = std::size_t{1} << 30;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }
bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The ANSI text as the system's *A calls see it.
WideText Widen(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(std::min<std::size_t>(text.size(), 0x7FFFFFFF));
  const int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  if (n <= 0) return {};
  WideText wide(static_cast<std::size_t>(n));
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.Data(), n);
  return wide;
}

}  // namespace

win32::WideText::WideText(std::size_t size, std::size_t room)
    : Chars(new wchar_t[room + size + 1]), Start(room), Length(size) {
  Chars[room + size] = L'\0';
}

bool win32::WideText::StartsWith(const wchar_t* prefix) const {
  for (const wchar_t* at = CStr(); *prefix != L'\0'; ++prefix, ++at)
    if (*at != *prefix) return false;
  return true;
}

void win32::WideText::Shorten(std::size_t size) {
  Length = size;
  Chars[Start + size] = L'\0';
}

void win32::WideText::ReplaceFront(std::size_t drop, const wchar_t* prefix) {
  std::size_t size = 0;
  while (prefix[size] != L'\0') ++size;
  Start = Start + drop - size;
  Length = Length - drop + size;
  std::copy(prefix, prefix + size, Data());
}

// Wide text back in the ANSI code page; false when a character has no
// exact spelling there (an ANSI path could not name that file).
bool win32::Narrow(const wchar_t* wide, std::string& text) {
  text.clear();
  int size = 0;
  while (wide[size] != L'\0') ++size;
  if (size == 0) return true;
  // Where the ANSI code page is UTF-8 (a system-wide option) every character
  // has a spelling, and the call takes neither flags nor a loss report.
  const bool utf8 = ::GetACP() == CP_UTF8;
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL lossy = FALSE;
  BOOL* report = utf8 ? nullptr : &lossy;
  const int n = ::WideCharToMultiByte(CP_ACP, flags, wide, size, nullptr, 0, nullptr, report);
  if (n <= 0 || lossy) return false;
  text.resize(static_cast<std::size_t>(n));
  ::WideCharToMultiByte(CP_ACP, flags, wide, size, text.data(), n, nullptr, report);
  return !lossy;
}

namespace {

// The full path the system makes of path (current folder, "." and "..",
// forward slashes, trailing dots and spaces), behind room free characters;
// empty when it makes none.
WideText FullWidePath(const WideText& path, std::size_t room) {
  if (path.Empty()) return {};
  // The room needed with the NUL when the buffer is too small (asked first
  // with none); the length without the NUL on success.
  DWORD need = ::GetFullPathNameW(path.CStr(), 0, nullptr, nullptr);
  for (;;) {
    if (need == 0) return {};
    WideText full(need, room);
    const DWORD n = ::GetFullPathNameW(path.CStr(), need, full.Data(), nullptr);
    if (n < need) {
      if (n == 0) return {};
      full.Shorten(n);
      return full;
    }
    need = n;  // the current folder changed in between
  }
}

// Paths from this long on are past what the plain calls take everywhere
// (CreateDirectory stops 12 characters short of MAX_PATH).
constexpr std::size_t LongPathFrom = MAX_PATH - 12;

constexpr const wchar_t* LiteralPrefix = L"\\\\?\\";
constexpr const wchar_t* DevicePrefix = L"\\\\.\\";

// The path for the wide calls. A short one is passed as it is, so that it
// means exactly what the *A calls made of it; a long one is turned into its
// full path with the \\?\ prefix, which the system takes as it is spelled.
// device tells whether the system takes the path for a device (\\.\NUL,
// \\.\COM1, and what it makes of NUL or COM1.txt) rather than a file.
WideText WidePathFor(std::string_view path, bool& device) {
  WideText wide = Widen(path);
  device = wide.StartsWith(DevicePrefix);
  if (device || wide.StartsWith(LiteralPrefix)) return wide;
  // Room in front for \\?\UNC\ in place of the \\ of a network path.
  WideText full = FullWidePath(wide, 6);
  device = full.StartsWith(DevicePrefix);
  if (full.Size() < LongPathFrom || device || full.StartsWith(LiteralPrefix)) return wide;
  if (full.Size() >= 2 && IsSeparator(full[0]) && IsSeparator(full[1]))
    full.ReplaceFront(2, L"\\\\?\\UNC\\");
  else
    full.ReplaceFront(0, LiteralPrefix);
  return full;
}

}  // namespace

WideText win32::WidePath(std::string_view path) {
  bool device = false;
  return WidePathFor(path, device);
}

// Where the last component of a path starts (FileNameStart, for the
// functions here that take their paths as strings).
std::size_t win32::NameStart(const std::string& path) {
  const std::size_t separator = path.find_last_of("\\/");
  std::size_t start = separator == std::string::npos ? 0 : separator + 1;
  if (start == 0 && path.size() >= 2 && path[1] == ':') start = 2;
  return start;
}

namespace {

// A handle for the entry at path, for reading attributes only; any sharing,
// so that it works on files other programs (or this one) hold open.
HANDLE OpenForAttributes(const std::string& path) {
  return ::CreateFileW(WidePath(path).CStr(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Not Valid where GetFileInformationByHandle fails (the last error says
// why) or the file system gives every file the index 0 (some network and
// virtual ones: no identity can be had there).
FileId IdOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return {};
  if (info.nFileIndexHigh == 0 && info.nFileIndexLow == 0) return {};
  return {info.dwVolumeSerialNumber, std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow, true};
}

// The part of a path that names a drive, a drive root or a network share:
// it is never created and never split into levels.
std::size_t RootLength(const std::string& path) {
  // Single characters are read up to the string's closing NUL at most,
  // which is neither a separator nor a letter: a test at a position past
  // the end fails as a test of the length would.
  const char* p = path.c_str();
  const std::size_t size = path.size();
  auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  auto textAt = [&](std::size_t pos, const char* text) {
    for (; *text != '\0'; ++pos, ++text)
      if (p[pos] != *text) return false;
    return true;
  };
  // Skips n components from pos on, each ended by a separator (or the end).
  auto skipComponents = [&](std::size_t pos, int n) {
    for (; n > 0 && pos < size; --n) {
      while (pos < size && !IsSeparator(p[pos])) ++pos;
      if (pos < size) ++pos;
    }
    return pos;
  };
  std::size_t pos = 0;
  if (IsSeparator(p[0]) && IsSeparator(p[1])) {
    if ((p[2] != '?' && p[2] != '.') || !IsSeparator(p[3])) return skipComponents(2, 2);  // \\server\share
    pos = 4;  // \\?\ and \\.\ prefixes
    if ((textAt(pos, "UNC") || textAt(pos, "unc")) && IsSeparator(p[pos + 3]))
      return skipComponents(pos + 4, 2);  // \\?\UNC\server\share
  }
  if (isLetter(p[pos]) && p[pos + 1] == ':') {
    pos += 2;  // C: (drive-relative) or C:\ (drive root)
    return IsSeparator(p[pos]) ? pos + 1 : pos;
  }
  if (pos == 0 && IsSeparator(p[0])) return 1;  // root of the current drive
  return pos;
}

}  // namespace

// FindFirstFile takes the last component as a pattern: '*' and '?' (and the
// DOS wildcards '<', '>', '"') would match other files, and no real file
// name holds them.
bool win32::HasWildcards(const std::string& path) {
  const std::size_t from = path.starts_with("\\\\?\\") ? 4 : 0;
  return path.find_first_of("*?<>\"", from) != std::string::npos;
}

namespace {

// For the existence queries: no entry, or no folder where the path needs
// one, answers "no"; anything else is the system's reason for not knowing.
std::error_code UnlessMissing(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_NO_MORE_FILES:  // FindFirstFile on an empty name pattern
      return {};
    default:
      return ErrorOf(error);
  }
}

// The directory entry that path names, as FindFirstFile reports it:
// NO_ERROR, or the system's reason why there is none.
DWORD FindEntry(const std::string& path, WIN32_FIND_DATAW& data) {
  if (path.empty()) return ERROR_FILE_NOT_FOUND;
  if (HasWildcards(path)) return ERROR_INVALID_NAME;
  HANDLE find = ::FindFirstFileW(WidePath(path).CStr(), &data);
  if (find == INVALID_HANDLE_VALUE) return ::GetLastError();
  ::FindClose(find);
  return NO_ERROR;
}

// What this process's token holds of the kind asked for; null when it
// cannot be had, and the last error says why.
std::unique_ptr<unsigned char[]> TokenInformation(TOKEN_INFORMATION_CLASS kind) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  DWORD size = 0;
  ::GetTokenInformation(token, kind, nullptr, 0, &size);
  std::unique_ptr<unsigned char[]> information(size > 0 ? new (std::nothrow) unsigned char[size] : nullptr);
  if (information && !::GetTokenInformation(token, kind, information.get(), size, &size)) information.reset();
  ::CloseHandle(token);
  return information;
}

// A security descriptor that gives the user this program runs as, and
// nobody else, full access, and takes nothing from the folder.
class OwnerOnlySecurity {
 public:
  bool Make() {
    user = TokenInformation(TokenUser);
    if (!user) return false;
    PSID sid = reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid;
    const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid);
    acl.reset(new (std::nothrow) unsigned char[aclSize]);
    if (!acl) return false;
    PACL list = reinterpret_cast<PACL>(acl.get());
    return ::InitializeAcl(list, aclSize, ACL_REVISION) &&
           ::AddAccessAllowedAce(list, ACL_REVISION, FILE_ALL_ACCESS, sid) &&
           ::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
           ::SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE) &&
           ::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  }
  SECURITY_ATTRIBUTES* Attributes() {
    attributes = {sizeof attributes, &descriptor, FALSE};
    return &attributes;
  }

 private:
  std::unique_ptr<unsigned char[]> user;
  std::unique_ptr<unsigned char[]> acl;
  SECURITY_DESCRIPTOR descriptor{};
  SECURITY_ATTRIBUTES attributes{};
};

// Appends eight letters and digits that no other attempt, in this process
// or another, is likely to have made.
void AppendUniqueSuffix(std::string& text) {
  // Each step mixes in the time, and the process id, which tells apart two
  // processes that start at the same moment.
  static std::uint64_t state = 0;
  LARGE_INTEGER now{};
  ::QueryPerformanceCounter(&now);
  state = state * 6364136223846793005ull + static_cast<std::uint64_t>(now.QuadPart) +
          (std::uint64_t{::GetCurrentProcessId()} << 32 | 1);
  constexpr std::string_view Letters = "abcdefghijklmnopqrstuvwxyz0123456789";
  // Four from each of two 32-bit parts of the state's upper bits (36^4 is
  // below 2^32): on 32-bit x86 a 64-bit division is a runtime routine.
  for (std::uint32_t bits : {static_cast<std::uint32_t>(state >> 32), static_cast<std::uint32_t>(state >> 11)})
    for (int i = 0; i < 4; ++i, bits /= 36) text += Letters[bits % 36];
}

// At most limit bytes of an ANSI name, never cutting a double-byte
// character in two.
std::string CutName(const std::string& name, std::size_t limit) {
  std::size_t end = 0;
  while (end < name.size()) {
    const std::size_t step = ::IsDBCSLeadByte(static_cast<BYTE>(name[end])) ? 2 : 1;
    if (end + step > limit) break;
    end += step;
  }
  return name.substr(0, std::min(end, name.size()));
}

}  // namespace

// The file name that the temporary files of finalPath start with: a dot
// and the final name, cut to keep the whole path short.
std::string win32::TemporaryStem(const std::string& finalPath) {
  return CutName(finalPath.substr(NameStart(finalPath)), 100);
}

File File::OpenRead(const std::string& path, Sharing sharing, std::error_code& ec) {
  // Without FILE_SHARE_WRITE the open also fails while another program
  // holds the file open for writing.
  const DWORD share = sharing == Sharing::Read ? FILE_SHARE_READ : 0;
  HANDLE handle = ::CreateFileW(WidePath(path).CStr(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  ec = handle == INVALID_HANDLE_VALUE ? LastError() : std::error_code{};
  return File(Raw(handle));
}

File File::CreateTemporary(const std::string& finalPath, std::string& tempPath, std::error_code& ec) {
  tempPath.clear();
  OwnerOnlySecurity security;
  if (!security.Make()) {
    ec = LastError();
    if (!ec) ec = std::make_error_code(std::errc::permission_denied);
    return File();
  }
  // A name beside the output's, so that the final move stays in one folder.
  // CREATE_NEW never opens an entry that exists: a file, a folder or a link
  // of that name (followed or not) makes it fail, and another name is tried.
  std::string candidate = finalPath.substr(0, NameStart(finalPath));
  candidate += '.';
  candidate += TemporaryStem(finalPath);
  candidate += '.';
  const std::size_t stemEnd = candidate.size();
  for (int attempt = 0; attempt < 100; ++attempt) {
    candidate.resize(stemEnd);
    AppendUniqueSuffix(candidate);
    candidate += ".part";
    // Read and write the security too: the access is widened through this
    // handle once the file is complete. A link is never followed, even one
    // made under the name between two attempts.
    const DWORD access = GENERIC_READ | GENERIC_WRITE | READ_CONTROL | WRITE_DAC;
    // Hidden, as the leftovers of a run that was killed should not clutter
    // the folder; opened without sharing, which is what holds it against
    // RemoveAbandonedTemporaries.
    HANDLE handle = ::CreateFileW(WidePath(candidate).CStr(), access, 0, security.Attributes(), CREATE_NEW,
                                  FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      ec.clear();
      tempPath = candidate;
      return File(Raw(handle));
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      ec = ErrorOf(error);
      return File();
    }
  }
  ec = std::make_error_code(std::errc::file_exists);
  return File();
}

File File::OpenDiscard(std::error_code& ec) {
  HANDLE handle = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  ec = handle == INVALID_HANDLE_VALUE ? LastError() : std::error_code{};
  return File(Raw(handle));
}

std::error_code File::Seek(std::int64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = offset;
  if (!::SetFilePointerEx(H(Handle), to, nullptr, FILE_BEGIN)) return LastError();
  return {};
}

std::int64_t File::Position(std::error_code& ec) const {
  LARGE_INTEGER position{};
  if (!::SetFilePointerEx(H(Handle), LARGE_INTEGER{}, &position, FILE_CURRENT)) {
    ec = LastError();
    return -1;
  }
  ec.clear();
  return position.QuadPart;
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

std::size_t File::ReadAt(std::int64_t, void*, std::size_t, std::error_code& ec) const {
  // A read at an offset moves a synchronous handle's position here; nothing
  // needs one, since nothing is copied inside the system either.
  ec = std::make_error_code(std::errc::not_supported);
  return 0;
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

std::error_code File::Truncate(std::int64_t length) {
  // Sets the end without moving the position, as SetEndOfFile would.
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = length;
  if (!::SetFileInformationByHandle(H(Handle), FileEndOfFileInfo, &end, sizeof end)) return LastError();
  return {};
}

std::error_code File::GrantDefaultAccess() {
  // A temporary file is hidden while it is written; the finished file is
  // shown as any other. Zero times in the record leave the times alone.
  FILE_BASIC_INFO basic{};
  if (::GetFileInformationByHandleEx(H(Handle), FileBasicInfo, &basic, sizeof basic) &&
      (basic.FileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0) {
    basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    basic.CreationTime.QuadPart = basic.LastAccessTime.QuadPart = 0;
    basic.LastWriteTime.QuadPart = basic.ChangeTime.QuadPart = 0;
    if (!::SetFileInformationByHandle(H(Handle), FileBasicInfo, &basic, sizeof basic)) return LastError();
  }
  // A file system without access lists (FAT on a memory stick, some network
  // shares) gave the file no owner-only list either: it already has the
  // access of every new file there.
  DWORD volumeFlags = 0;
  if (::GetVolumeInformationByHandleW(H(Handle), nullptr, 0, nullptr, nullptr, &volumeFlags, nullptr, 0) &&
      (volumeFlags & FILE_PERSISTENT_ACLS) == 0)
    return {};
  // An empty list that is no longer protected: the system fills it with
  // what the folder passes on to new files, as it does for a file created
  // there without a security descriptor of its own.
  ACL empty;
  if (!::InitializeAcl(&empty, sizeof empty, ACL_REVISION)) return LastError();
  DWORD error = ::SetSecurityInfo(H(Handle), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, &empty, nullptr);
  if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) return {};  // no lists after all
  if (error != ERROR_SUCCESS) return ErrorOf(error);
  // A folder that passes nothing on: a new file there gets the default
  // access of the user's logon instead, and so does this one.
  PACL now = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  error = ::GetSecurityInfo(H(Handle), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &now, nullptr,
                            &descriptor);
  if (error != ERROR_SUCCESS) return ErrorOf(error);
  const bool nobody = now && now->AceCount == 0;
  ::LocalFree(descriptor);
  if (!nobody) return {};
  const std::unique_ptr<unsigned char[]> dacl = TokenInformation(TokenDefaultDacl);
  if (!dacl) return LastError();
  PACL fallback = reinterpret_cast<TOKEN_DEFAULT_DACL*>(dacl.get())->DefaultDacl;
  error = ::SetSecurityInfo(H(Handle), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            fallback, nullptr);
  return error == ERROR_SUCCESS ? std::error_code{} : ErrorOf(error);
}

// Windows marks programs by their name, not by their permissions.
std::error_code File::GrantProgramAccess() { return GrantDefaultAccess(); }

std::error_code File::Reserve(std::int64_t length) {
  if (length <= 0) return {};
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = length;
  if (::SetFileInformationByHandle(H(Handle), FileAllocationInfo, &allocation, sizeof allocation)) return {};
  const DWORD error = ::GetLastError();
  switch (error) {
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
      return std::make_error_code(std::errc::not_supported);
    default:
      return ErrorOf(error);
  }
}

std::error_code File::Sync() {
  if (!::FlushFileBuffers(H(Handle))) return LastError();
  return {};
}

FileId File::Id() const { return IdOfHandle(H(Handle)); }

// The sharing mode that holds the file ends with the handle that made it.
File File::KeepHeld() const { return File(); }

void File::Close() {
  if (Handle != InvalidHandle) {
    ::CloseHandle(H(Handle));
    Handle = InvalidHandle;
  }
}

std::error_code File::CloseChecked() {
  if (Handle == InvalidHandle) return {};
  const BOOL closed = ::CloseHandle(H(Handle));
  Handle = InvalidHandle;
  return closed ? std::error_code{} : LastError();
}

std::string OwnPath() {
  for (std::size_t room = MAX_PATH;; room *= 2) {
    WideText path(room);
    const DWORD n = ::GetModuleFileNameW(nullptr, path.Data(), static_cast<DWORD>(room));
    if (n == 0) return {};
    // A full buffer means the path was cut; try again with more room.
    if (n < room) {
      path.Shorten(n);
      // A path that the ANSI code page cannot spell names no file to us.
      // Started by its short 8.3 name, the program still goes by its long
      // one: its pieces and checksum file are named after that.
      std::string own;
      std::error_code unknown;
      return Narrow(path.CStr(), own) ? LongName(own, unknown) : std::string();
    }
    if (room >= 32768) return {};  // longer than any Windows path
  }
}

std::string OwnPath(std::error_code& ec) {
  // The system's reason where a call failed; where none did, the path was
  // longer than any Windows path or has no spelling in the ANSI code page.
  ::SetLastError(NO_ERROR);
  std::string own = OwnPath();
  ec = !own.empty()                  ? std::error_code{}
       : ::GetLastError() != NO_ERROR ? LastError()
                                      : ErrorOf(ERROR_NO_UNICODE_TRANSLATION);
  return own;
}

std::string FullPath(const std::string& path) {
  std::string full;
  if (!Narrow(FullWidePath(Widen(path), 0).CStr(), full) || full.empty()) return path;
  return full;
}

bool FileExists(const std::string& path, std::error_code& ec) {
  WIN32_FIND_DATAW data;
  const DWORD error = FindEntry(path, data);
  ec = UnlessMissing(error);
  return error == NO_ERROR && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The forms without ec keep no reason: the stub, which uses them, stays
// small.
bool FileExists(const std::string& path) {
  WIN32_FIND_DATAW data;
  return FindEntry(path, data) == NO_ERROR && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

namespace {

bool IsFolder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

bool FolderExists(const std::string& path) {
  return !path.empty() && IsFolder(::GetFileAttributesW(WidePath(path).CStr()));
}

bool FolderExists(const std::string& path, std::error_code& ec) {
  ec.clear();
  if (path.empty()) return false;
  const DWORD attributes = ::GetFileAttributesW(WidePath(path).CStr());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    ec = UnlessMissing(::GetLastError());
    return false;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::error_code CreateFolders(const std::string& path) {
  std::string target = path;
  if (!target.empty() && IsSeparator(target.back())) target.pop_back();
  const std::size_t root = RootLength(target);
  // Every prefix behind the root that ends before a separator is a level,
  // outermost first. Levels that exist are left alone; a level that cannot
  // be created is passed over, and the levels below it fail in turn.
  std::error_code ec;
  for (std::size_t i = root + 1; i <= target.size(); ++i) {
    if (i < target.size() && !IsSeparator(target[i])) continue;
    if (IsSeparator(target[i - 1])) continue;  // doubled separators
    const WideText level = WidePath(std::string_view(target.data(), i));
    if (IsFolder(::GetFileAttributesW(level.CStr()))) continue;
    if (!::CreateDirectoryW(level.CStr(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) ec = LastError();
  }
  if (FolderExists(path)) return {};
  return ec ? ec : ErrorOf(ERROR_DIRECTORY);
}

std::error_code RemoveFile(const std::string& path) {
  if (path.empty()) return ErrorOf(ERROR_INVALID_NAME);
  if (!::DeleteFileW(WidePath(path).CStr())) return LastError();
  return {};
}

bool NamesOtherFile(const std::string& path) {
  // The entry the system finds under path carries its own long name; when
  // that is not the name asked for, the path reached it through another
  // spelling (its short 8.3 alias, or trailing dots and spaces the system
  // drops), and writing under path would replace it.
  WIN32_FIND_DATAW data;
  if (FindEntry(path, data) != NO_ERROR) return false;
  const WideText asked = Widen(std::string_view(path).substr(NameStart(path)));
  return ::CompareStringOrdinal(asked.CStr(), static_cast<int>(asked.Size()), data.cFileName, -1, TRUE) !=
         CSTR_EQUAL;
}

std::string LongName(const std::string& path, std::error_code& ec) {
  const std::size_t start = NameStart(path);
  std::string name = path.substr(start);
  // The system drops trailing dots and spaces of a name ("." and ".."
  // aside), with or without an entry of that name.
  const std::size_t kept = name.find_last_not_of(". ");
  if (kept != std::string::npos) name.resize(kept + 1);
  WIN32_FIND_DATAW data;
  const DWORD error = FindEntry(path, data);
  ec = UnlessMissing(error);
  std::string found;
  if (error == NO_ERROR && Narrow(data.cFileName, found)) name = found;
  return path.substr(0, start) + name;
}

EntryKind EntryAt(const std::string& path) {
  std::error_code ec;
  return EntryAt(path, ec);
}

EntryKind EntryAt(const std::string& path, std::error_code& ec) {
  ec.clear();
  if (path.empty()) return EntryKind::Missing;
  // A device name (NUL, COM1, CON.txt) is made into \\.\NUL and the like:
  // no file of the folder, and nothing to open to find out.
  bool device = false;
  const WideText wide = WidePathFor(path, device);
  if (device) return EntryKind::Other;
  const DWORD attributes = ::GetFileAttributesW(wide.CStr());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return EntryKind::Missing;
    ec = ErrorOf(error);
    return EntryKind::Other;
  }
  // A reparse point (a symbolic link, a junction, a mount point) is taken
  // as what it is, not as what it leads to.
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
    return EntryKind::Other;
  return EntryKind::File;
}

std::error_code MoveIntoPlace(const std::string& from, const std::string& to, bool replace) {
  // A link under to is replaced, never followed: MoveFileEx renames onto
  // the entry itself.
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (::MoveFileExW(WidePath(from).CStr(), WidePath(to).CStr(), flags)) return {};
  const DWORD error = ::GetLastError();
  if (!replace && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS))
    return std::make_error_code(std::errc::file_exists);
  return ErrorOf(error);
}

// MoveFileEx refuses to replace on every file system unless told to.
std::error_code ProbeMoveWithoutReplace(const std::string&) { return {}; }

std::string TempFolderPath() {
  // The folder's path is at most MAX_PATH + 1 characters long, with its
  // closing separator.
  char folder[MAX_PATH + 2];
  const DWORD n = ::GetTempPathA(sizeof folder, folder);
  if (n == 0 || n >= sizeof folder) return {};
  return std::string(folder, n);
}

std::string HomeExpanded(const std::string& path) {
  if (path.empty() || path[0] != '~' || (path.size() > 1 && path[1] != '\\' && path[1] != '/')) return path;
  char home[MAX_PATH + 1];
  const DWORD n = ::GetEnvironmentVariableA("USERPROFILE", home, sizeof home);
  if (n == 0 || n >= sizeof home) return path;
  std::string expanded(path);
  expanded.replace(0, 1, home, n);
  return expanded;
}

FileId IdOf(const std::string& path) {
  HANDLE handle = OpenForAttributes(path);
  if (handle == INVALID_HANDLE_VALUE) return {};
  const FileId id = IdOfHandle(handle);
  ::CloseHandle(handle);
  return id;
}

// The forms with a reason are built on those without, which the Windows
// stub calls: a failed open or query leaves its reason as the last error
// (cleared before the call); a file system without file indexes leaves none.
FileId IdOf(const std::string& path, std::error_code& ec) {
  ::SetLastError(NO_ERROR);
  const FileId id = IdOf(path);
  ec = id.Valid ? std::error_code{}
       : ::GetLastError() != NO_ERROR ? LastError()
                                     : std::make_error_code(std::errc::not_supported);
  return id;
}

FileId File::Id(std::error_code& ec) const {
  ::SetLastError(NO_ERROR);
  const FileId id = Id();
  ec = id.Valid ? std::error_code{}
       : ::GetLastError() != NO_ERROR ? LastError()
                                     : std::make_error_code(std::errc::not_supported);
  return id;
}

std::string TempFolderPath(std::error_code& ec) {
  ::SetLastError(NO_ERROR);
  std::string folder = TempFolderPath();
  ec = !folder.empty() ? std::error_code{}
       : ::GetLastError() != NO_ERROR ? LastError()
                                     : std::make_error_code(std::errc::io_error);
  return folder;
}

}  // namespace platform
