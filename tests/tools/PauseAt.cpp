// Preloaded into selfbuild-make by its tests: on the n-th call of one chosen
// system function it leaves a mark file and waits for a signal, so that a
// test can signal the tool while it is known to be at a given stage.
//
// SELFBUILD_PAUSE_CALL   the function: read, pread, write, copy_file_range, fsync, lstat, rename,
//                        renameat2
// SELFBUILD_PAUSE_PATH   for lstat and rename: count only calls whose path holds this text
// SELFBUILD_PAUSE_NTH    which matching call pauses (default 1)
// SELFBUILD_PAUSE_MARK   the file created when the pause begins
// SELFBUILD_PAUSE_RESUME where set, the pause also ends once this file exists,
//                        and the call goes on as if nothing happened
//
// The functions are declared here rather than taken from the system headers,
// whose exception specifications differ from function to function.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

struct stat;

extern "C" {
int close(int fd);
int access(const char* path, int mode);
ssize_t read(int fd, void* buffer, size_t size);
ssize_t pread(int fd, void* buffer, size_t size, off_t offset);
ssize_t write(int fd, const void* buffer, size_t size);
ssize_t copy_file_range(int in, off_t* inOffset, int out, off_t* outOffset, size_t size, unsigned int flags);
int fsync(int fd);
int lstat(const char* path, struct stat* st);
int rename(const char* from, const char* to);
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags);
}

namespace {

long Matches = 0;
bool Done = false;

template <typename T>
T Next(const char* name) {
  return reinterpret_cast<T>(::dlsym(RTLD_NEXT, name));
}

// Called on entry to every interposed function; pauses once, at the chosen call.
void MaybePause(const char* call, const char* path) {
  if (Done) return;
  const char* wanted = std::getenv("SELFBUILD_PAUSE_CALL");
  if (wanted == nullptr || std::strcmp(wanted, call) != 0) return;
  const char* text = std::getenv("SELFBUILD_PAUSE_PATH");
  if (text != nullptr && *text != '\0' && (path == nullptr || std::strstr(path, text) == nullptr)) return;
  const char* nth = std::getenv("SELFBUILD_PAUSE_NTH");
  if (++Matches < (nth != nullptr ? std::atol(nth) : 1)) return;
  Done = true;

  const int saved = errno;
  if (const char* mark = std::getenv("SELFBUILD_PAUSE_MARK")) {
    const int fd = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
  }
  // A signal with a handler ends the sleep early (EINTR); the limit keeps a
  // test that never signals from hanging.
  if (const char* resume = std::getenv("SELFBUILD_PAUSE_RESUME")) {
    for (int step = 0; step < 6000 && ::access(resume, 0) != 0; ++step) {  // 0: F_OK, whether it exists
      timespec left{0, 5'000'000};
      if (::nanosleep(&left, nullptr) != 0 && errno == EINTR) break;
    }
  } else {
    timespec left{30, 0};
    while (::nanosleep(&left, &left) != 0 && errno != EINTR) {
    }
  }
  errno = saved;
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buffer, size_t size) {
  MaybePause("read", nullptr);
  return Next<ssize_t (*)(int, void*, size_t)>("read")(fd, buffer, size);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  MaybePause("pread", nullptr);
  return Next<ssize_t (*)(int, void*, size_t, off_t)>("pread")(fd, buffer, size, offset);
}

ssize_t write(int fd, const void* buffer, size_t size) {
  MaybePause("write", nullptr);
  return Next<ssize_t (*)(int, const void*, size_t)>("write")(fd, buffer, size);
}

ssize_t copy_file_range(int in, off_t* inOffset, int out, off_t* outOffset, size_t size, unsigned int flags) {
  MaybePause("copy_file_range", nullptr);
  return Next<ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned int)>("copy_file_range")(in, inOffset, out,
                                                                                             outOffset, size, flags);
}

int fsync(int fd) {
  MaybePause("fsync", nullptr);
  return Next<int (*)(int)>("fsync")(fd);
}

int lstat(const char* path, struct stat* st) {
  MaybePause("lstat", path);
  return Next<int (*)(const char*, struct stat*)>("lstat")(path, st);
}

int rename(const char* from, const char* to) {
  MaybePause("rename", to);
  return Next<int (*)(const char*, const char*)>("rename")(from, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  MaybePause("renameat2", to);
  return Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2")(fromDir, from, toDir, to, flags);
}
}
