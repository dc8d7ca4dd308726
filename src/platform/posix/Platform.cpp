// POSIX implementation of the platform layer (Linux).
//
// POSIX has no sharing modes: the Sharing argument is accepted and nothing is
// enforced. What the sharing modes protect on Windows is guarded where it
// matters, in the joiner and the clean-up, by comparing file identities.
#include "platform/Platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

const PathRules NativePathRules{'/', "./", false};
const bool NativeTextIsUtf8 = true;

namespace {

std::error_code LastError() { return {errno, std::generic_category()}; }

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

// Keeps fd only when it is open on a regular file, in blocking mode again.
int KeepRegular(int fd, std::error_code& ec) {
  if (fd < 0) {
    ec = LastError();
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ec = LastError();
  } else if (!S_ISREG(st.st_mode)) {
    ec = std::make_error_code(S_ISDIR(st.st_mode) ? std::errc::is_a_directory : std::errc::invalid_argument);
  } else {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    ec.clear();
    return fd;
  }
  ::close(fd);
  return -1;
}

}  // namespace

File File::OpenRead(const std::string& path, Sharing, std::error_code& ec) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer. What is not a
  // regular file is refused: a folder would read as an empty piece on some
  // file systems, a FIFO or a device never ends or never holds its length.
  return File(KeepRegular(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK), ec));
}

File File::Create(const std::string& path, std::error_code& ec) {
  // O_NOFOLLOW: a link planted in a shared folder such as /tmp must not
  // redirect the output to a file elsewhere. A device or FIFO of that name
  // (a header can name /dev and sda) is refused before anything is written.
  return File(KeepRegular(
      ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0666), ec));
}

std::error_code File::Seek(std::int64_t offset) {
  if (::lseek(Fd(Handle), static_cast<off_t>(offset), SEEK_SET) < 0) return LastError();
  return {};
}

std::int64_t File::Position(std::error_code& ec) const {
  off_t pos = ::lseek(Fd(Handle), 0, SEEK_CUR);
  ec = pos < 0 ? LastError() : std::error_code{};
  return pos;
}

std::int64_t File::Length(std::error_code& ec) const {
  struct stat st;
  if (::fstat(Fd(Handle), &st) != 0) {
    ec = LastError();
    return -1;
  }
  ec.clear();
  return st.st_size;
}

std::size_t File::Read(void* buffer, std::size_t size, std::error_code& ec) {
  ec.clear();
  auto* out = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    ssize_t got = ::read(Fd(Handle), out + done, size - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      ec = LastError();
      break;
    }
    if (got == 0) break;  // end of file
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::error_code File::Write(const void* buffer, std::size_t size) {
  const auto* in = static_cast<const char*>(buffer);
  while (size > 0) {
    ssize_t put = ::write(Fd(Handle), in, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (put == 0) return std::make_error_code(std::errc::io_error);  // no progress
    in += put;
    size -= static_cast<std::size_t>(put);
  }
  return {};
}

std::error_code File::CopyFrom(File& source, std::int64_t count, std::int64_t& copied) {
  // copy_file_range moves the bytes page cache to page cache: one copy
  // instead of a read into a buffer and a write out of it. The kernel
  // refuses some pairs (other file systems, special files); that shows on
  // the first call, before anything was copied.
  bool first = true;
  while (count > 0) {
    const auto chunk = static_cast<std::size_t>(std::min<std::int64_t>(count, std::int64_t{1} << 30));
    const ssize_t n = ::copy_file_range(Fd(source.Handle), nullptr, Fd(Handle), nullptr, chunk, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (first && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
        return std::make_error_code(std::errc::not_supported);
      return LastError();
    }
    if (n == 0) return std::make_error_code(std::errc::io_error);  // the source ended early
    first = false;
    copied += n;
    count -= n;
  }
  return {};
}

FileId File::Id() const {
  struct stat st;
  if (::fstat(Fd(Handle), &st) != 0) return {};
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true};
}

void File::Close() {
  if (Handle != InvalidHandle) {
    ::close(Fd(Handle));
    Handle = InvalidHandle;
  }
}

std::string OwnPath() {
  std::string path(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FolderExists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void CreateFolders(const std::string& path) {
  std::string target = path;
  if (target.size() > 1 && target.back() == '/') target.pop_back();
  if (target.empty()) return;
  // Every prefix that ends before a separator is a level, outermost first.
  // The root and levels that exist are left alone.
  for (std::size_t i = 1; i <= target.size(); ++i) {
    if (i < target.size() && target[i] != '/') continue;
    std::string level = target.substr(0, i);
    if (level.back() == '/' || FolderExists(level)) continue;
    ::mkdir(level.c_str(), 0777);
  }
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

std::string TempFolderPath() {
  const char* env = std::getenv("TMPDIR");
  std::string folder = env && *env ? env : "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder;
}

FileId IdOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true};
}

}  // namespace platform
