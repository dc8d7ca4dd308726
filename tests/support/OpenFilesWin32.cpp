// The files this process holds open, on Windows: Windows lists no process's
// handles by path, but a file that is open cannot be opened without sharing.
// A test's files are held by nobody but the test, so a file that refuses an
// open without sharing is one the test's own process holds.
#include "OpenFiles.h"

#include "WindowsApi.h"

#include <system_error>

namespace testfiles {

namespace {

bool HeldOpen(const std::filesystem::path& file) {
  HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    ::CloseHandle(handle);
    return false;
  }
  return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

template <typename Iterator>
void Collect(const std::filesystem::path& folder, std::vector<std::filesystem::path>& found) {
  std::error_code ec;
  for (Iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (it->is_regular_file(typeError) && HeldOpen(it->path())) found.push_back(it->path());
  }
}

}  // namespace

std::vector<std::filesystem::path> OpenFilesIn(const std::filesystem::path& folder, bool recursive) {
  std::error_code ec;
  const auto canonical = std::filesystem::weakly_canonical(folder, ec);
  if (ec) return {};
  std::vector<std::filesystem::path> found;
  if (recursive)
    Collect<std::filesystem::recursive_directory_iterator>(canonical, found);
  else
    Collect<std::filesystem::directory_iterator>(canonical, found);
  return found;
}

unsigned long ThisProcessId() { return ::GetCurrentProcessId(); }

}  // namespace testfiles
