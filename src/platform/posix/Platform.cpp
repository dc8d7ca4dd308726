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
#include <stdio.h>
#include <time.h>
#include <dirent.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::size_t FileNameStart(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

std::string Joined(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

std::string FolderNamed(std::string_view path, bool closingSeparator) {
  std::string folder = FolderOf(path);
  if (folder.empty()) return ".";
  if (!closingSeparator && folder.size() > 1) folder.pop_back();
  return folder;
}

namespace {

std::error_code LastError() { return {errno, std::generic_category()}; }

// For the existence queries: no entry, or no folder where the path needs
// one, answers "no"; anything else is the system's reason for not knowing.
std::error_code UnlessMissing() {
  return errno == ENOENT || errno == ENOTDIR ? std::error_code{} : LastError();
}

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

// The errors with which the kernel says "no in-kernel copy here" rather
// than "the data cannot be copied": other file systems, special files, and
// sandboxes (container seccomp profiles) that refuse the call outright.
bool IsCopyNotSupported(int error) {
  switch (error) {
    case ENOSYS: case ENOTTY: case EOPNOTSUPP: case EINVAL: case EBADF:
    case EXDEV: case ETXTBSY: case EPERM: case EACCES:
      return true;
    default:
      return false;
  }
}

// The file name that the temporary files of finalPath start with: a dot
// and the final name, cut where the dot, the suffix and ".part" would take
// it past the 255 bytes a file system takes for a name.
std::string TemporaryStem(const std::string& finalPath) { return FileNameOf(finalPath).substr(0, 255 - 15); }

}  // namespace

File File::OpenRead(const std::string& path, Sharing, std::error_code& ec) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer. What is not a
  // regular file is refused: a folder would read as an empty piece on some
  // file systems, a FIFO or a device never ends or never holds its length.
  return File(KeepRegular(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK), ec));
}

// The mode of a temporary file while this program writes it: its owner's
// alone, and the sticky bit, which means nothing on a file to Linux and
// which other programs do not give their files, as the mark that the file
// is this program's and was locked before it got the mark.
constexpr mode_t TemporaryMark = S_ISVTX | S_IRUSR | S_IWUSR;

File File::CreateTemporary(const std::string& finalPath, std::string& tempPath, std::error_code& ec) {
  // A hidden name beside the output, so that the final move stays inside one
  // folder (and one file system). O_EXCL with O_CREAT never opens an entry
  // that exists, a link or a FIFO planted under the name included.
  const std::string folder = FolderOf(finalPath);
  // The name is cut where the dot, the suffix and ".part" would take it past
  // the 255 bytes a file system takes for a name: a long final name is fine.
  const std::string name = TemporaryStem(finalPath);
  static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::uint64_t seed = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
                       static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&tempPath));
  for (int attempt = 0; attempt < 100; ++attempt) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    seed = seed * 6364136223846793005ull + static_cast<std::uint64_t>(now.tv_nsec) + 1442695040888963407ull;
    std::string suffix;
    for (std::uint64_t bits = seed; suffix.size() < 8; bits /= 36) suffix += Letters[bits % 36];
    tempPath = folder + "." + name + "." + suffix + ".part";
    // Created with no access at all, and marked as this program's
    // (TemporaryMark) only once locked: another run's clean-up passes over
    // it in the moment between the two.
    const int fd = ::open(tempPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0);
    if (fd >= 0) {
      // Held while this run uses it: a later run removes only files that
      // nobody holds (RemoveAbandonedTemporaries). A new file is never
      // locked by anyone else; a file system without locks leaves it
      // unheld, and unmarked, so that no clean-up takes it.
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::fchmod(fd, TemporaryMark);
      ec.clear();
      return File(fd);
    }
    if (errno != EEXIST) break;
  }
  ec = LastError();
  tempPath.clear();
  return File();
}

File File::OpenDiscard(std::error_code& ec) {
  const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC | O_NOCTTY);
  ec = fd < 0 ? LastError() : std::error_code{};
  return File(fd);
}

std::error_code File::Truncate(std::int64_t length) {
  while (::ftruncate(Fd(Handle), static_cast<off_t>(length)) != 0)
    if (errno != EINTR) return LastError();
  return {};
}

std::error_code File::GrantDefaultAccess() {
  // The umask can only be read by setting it; the program has one thread.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(Fd(Handle), 0666 & ~mask) != 0) return LastError();
  return {};
}

std::error_code File::GrantProgramAccess() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(Fd(Handle), 0777 & ~mask) != 0) return LastError();
  return {};
}

std::error_code File::Reserve(std::int64_t length) {
  if (length <= 0) return {};
  // fallocate itself, not posix_fallocate: where the file system cannot
  // allocate, the C library's posix_fallocate writes into every block
  // instead, which doubles the writing. FALLOC_FL_KEEP_SIZE leaves the
  // length alone, so that an output cut short never looks full-sized.
  // An interruption is reported: Ctrl-C must not wait for a slow allocation.
  if (::fallocate(Fd(Handle), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)) == 0) return {};
  // File systems without allocation say EOPNOTSUPP, others EINVAL; a
  // sandbox that refuses the call outright ENOSYS, EPERM or EACCES (the new
  // file itself can always be allocated to).
  if (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS || errno == EPERM || errno == EACCES)
    return std::make_error_code(std::errc::not_supported);
  return LastError();
}

std::error_code File::Sync() {
  if (::fsync(Fd(Handle)) != 0) return LastError();
  return {};
}

std::error_code File::CloseChecked() {
  if (Handle == InvalidHandle) return {};
  const int result = ::close(Fd(Handle));
  Handle = InvalidHandle;
  // After EINTR the descriptor is gone on Linux; the data went through
  // fsync beforehand where it matters.
  if (result != 0 && errno != EINTR) return LastError();
  return {};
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

namespace {

// Reads until size bytes have arrived, the file ends or an error occurs;
// readSome(to, count, done) is one read(2) or pread(2) of at most count
// bytes, done bytes in.
template <class ReadSome>
std::size_t ReadWhole(void* buffer, std::size_t size, std::error_code& ec, ReadSome readSome) {
  ec.clear();
  auto* out = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = readSome(out + done, size - done, done);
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

}  // namespace

std::size_t File::Read(void* buffer, std::size_t size, std::error_code& ec) {
  const int fd = Fd(Handle);
  return ReadWhole(buffer, size, ec,
                   [fd](char* to, std::size_t count, std::size_t) { return ::read(fd, to, count); });
}

std::size_t File::ReadAt(std::int64_t offset, void* buffer, std::size_t size, std::error_code& ec) const {
  const int fd = Fd(Handle);
  return ReadWhole(buffer, size, ec, [fd, offset](char* to, std::size_t count, std::size_t done) {
    return ::pread(fd, to, count, static_cast<off_t>(offset) + static_cast<off_t>(done));
  });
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
      if (first && IsCopyNotSupported(errno)) return std::make_error_code(std::errc::not_supported);
      return LastError();
    }
    if (n == 0) return std::make_error_code(std::errc::io_error);  // the source ended early
    first = false;
    copied += n;
    count -= n;
    // The disk is asked to start writing what is copied (write-behind)
    // rather than all of it at the flush before the output is put in
    // place: it then works while the copy, or a check beside it, goes on.
    // A hint; its errors show at that flush.
    ::sync_file_range(Fd(Handle), 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  return {};
}

FileId File::Id(std::error_code& ec) const {
  ec.clear();
  struct stat st;
  if (::fstat(Fd(Handle), &st) != 0) {
    ec = LastError();
    return {};
  }
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true};
}

File File::KeepHeld() const {
  // A duplicate shares the open file and with it the lock, which lasts
  // until the last descriptor of that open file is closed.
  return File(Handle == InvalidHandle ? InvalidHandle : ::fcntl(Fd(Handle), F_DUPFD_CLOEXEC, 0));
}

void File::Close() {
  if (Handle != InvalidHandle) {
    ::close(Fd(Handle));
    Handle = InvalidHandle;
  }
}

std::string OwnPath(std::error_code& ec) {
  ec.clear();
  std::string path(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) {
      ec = LastError();
      return {};
    }
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

bool FileExists(const std::string& path, std::error_code& ec) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    ec = UnlessMissing();
    return false;
  }
  ec.clear();
  return !S_ISDIR(st.st_mode);
}

bool FolderExists(const std::string& path, std::error_code& ec) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    ec = UnlessMissing();
    return false;
  }
  ec.clear();
  return S_ISDIR(st.st_mode);
}

std::error_code CreateFolders(const std::string& path) {
  std::string target = path;
  if (target.size() > 1 && target.back() == '/') target.pop_back();
  if (target.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  // Every prefix that ends before a separator is a level, outermost first.
  // The root and levels that exist are left alone.
  std::error_code ec;
  for (std::size_t i = 1; i <= target.size(); ++i) {
    if (i < target.size() && target[i] != '/') continue;
    std::string level = target.substr(0, i);
    if (level.back() == '/' || FolderExists(level)) continue;
    if (::mkdir(level.c_str(), 0777) != 0 && errno != EEXIST) ec = LastError();
  }
  if (FolderExists(target)) return {};
  return ec ? ec : std::make_error_code(std::errc::not_a_directory);
}

std::error_code RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return LastError();
  return {};
}

std::vector<std::string> RemoveAbandonedTemporaries(const std::string& finalPath) {
  const std::string folder = FolderOf(finalPath);
  const std::string start = "." + TemporaryStem(finalPath) + ".";
  std::vector<std::string> removed;
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return removed;
  while (const dirent* entry = ::readdir(dir)) {
    // ".NAME." then eight letters or digits, then ".part": the names
    // CreateTemporary makes, and nothing else.
    const std::string_view name = entry->d_name;
    if (name.size() != start.size() + 13 || !name.starts_with(start) || !name.ends_with(".part")) continue;
    const std::string_view suffix = name.substr(start.size(), 8);
    if (!std::all_of(suffix.begin(), suffix.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }))
      continue;
    const std::string path = folder + std::string(name);
    // Only a regular file of this user's that carries this program's mark
    // and that no process holds: a run that is still writing holds its file
    // from before it is marked until it is in place. A file of the same
    // name that another program writes has no such mode.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat held {}, now {};
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
        (held.st_mode & 07777) == TemporaryMark && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &now) == 0 && now.st_ino == held.st_ino &&
        now.st_dev == held.st_dev && ::unlink(path.c_str()) == 0)
      removed.push_back(path);
    ::close(fd);
  }
  ::closedir(dir);
  return removed;
}

// A relative path means the same folder at every step: the program never
// changes its current folder.
std::string FullPath(const std::string& path) { return path; }

// Names are taken as they are spelled: no aliases.
bool NamesOtherFile(const std::string&) { return false; }

EntryKind EntryAt(const std::string& path, std::error_code& ec) {
  ec.clear();
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return EntryKind::Missing;
    ec = LastError();
    return EntryKind::Other;
  }
  return S_ISREG(st.st_mode) ? EntryKind::File : EntryKind::Other;
}

namespace {

// Writes the folder's entries through to the disk, so that a move survives
// a crash right after it.
std::error_code SyncFolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  // A folder this user may write in but not read (a drop box) cannot be
  // opened to sync it. The move has been made by then and must not be
  // reported as failed: its entry reaches the disk in the file system's time.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  std::error_code ec;
  // Some file systems cannot sync a folder and say so with EINVAL; their
  // moves are as durable as they get.
  if (::fsync(fd) != 0 && errno != EINVAL) ec = LastError();
  ::close(fd);
  return ec;
}

}  // namespace

std::error_code MoveIntoPlace(const std::string& from, const std::string& to, bool replace) {
  if (replace) {
    if (::rename(from.c_str(), to.c_str()) != 0) return LastError();
  } else if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return LastError();
    // A file system without the no-replace move: a second name is made only
    // where none exists, then the first one goes.
    if (::link(from.c_str(), to.c_str()) != 0) return LastError();
    ::unlink(from.c_str());
  }
  return SyncFolderOf(to);
}

std::error_code ProbeMoveWithoutReplace(const std::string& finalPath) {
  // Two temporary names, so that a run killed here leaves only files that
  // the next run's clean-up removes; the second is freed and taken again
  // by the move.
  std::error_code ec;
  std::string probe, target;
  File first = File::CreateTemporary(finalPath, probe, ec);
  if (ec) return {};
  File second = File::CreateTemporary(finalPath, target, ec);
  if (ec) {
    ::unlink(probe.c_str());
    return {};
  }
  second.Close();
  ::unlink(target.c_str());
  ec = MoveIntoPlace(probe, target, false);
  ::unlink(ec ? probe.c_str() : target.c_str());
  switch (ec.value()) {
    case EPERM:
    case ENOTSUP:
#if EOPNOTSUPP != ENOTSUP
    case EOPNOTSUPP:
#endif
    case ENOSYS:
    case EINVAL:
      return std::make_error_code(std::errc::not_supported);
    default:
      return {};
  }
}

std::string TempFolderPath(std::error_code& ec) {
  ec.clear();
  const char* env = std::getenv("TMPDIR");
  std::string folder = env && *env ? env : "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder;
}

// The forms that drop the reason.
std::string OwnPath() {
  std::error_code ec;
  return OwnPath(ec);
}
FileId File::Id() const {
  std::error_code ec;
  return Id(ec);
}
std::string HomeExpanded(const std::string& path) {
  if (path.empty() || path[0] != '~' || (path.size() > 1 && path[1] != '/')) return path;
  std::string home;
  if (const char* variable = std::getenv("HOME"); variable && *variable) home = variable;
  else if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) home = entry->pw_dir;
  if (home.empty()) return path;
  if (home.size() > 1 && home.back() == '/' && path.size() > 1) home.pop_back();
  return home + path.substr(1);
}

std::string TempFolderPath() {
  std::error_code ec;
  return TempFolderPath(ec);
}
bool FileExists(const std::string& path) {
  std::error_code ec;
  return FileExists(path, ec);
}
bool FolderExists(const std::string& path) {
  std::error_code ec;
  return FolderExists(path, ec);
}
// POSIX names a file one way only.
std::string LongName(const std::string& path, std::error_code& ec) {
  ec.clear();
  return path;
}

EntryKind EntryAt(const std::string& path) {
  std::error_code ec;
  return EntryAt(path, ec);
}
FileId IdOf(const std::string& path) {
  std::error_code ec;
  return IdOf(path, ec);
}

FileId IdOf(const std::string& path, std::error_code& ec) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    ec = LastError();
    return {};
  }
  ec.clear();
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true};
}

}  // namespace platform
