// A slow disk for the terminal tests, preloaded into the stub: every in-kernel
// copy is followed by a pause of SELFBUILD_TEST_COPY_PAUSE_MS milliseconds, so
// that a test can put a key press inside a piece instead of between two. The
// copy is caught both as copy_file_range and as the system call made through
// syscall(), which the stub uses where the C library may lack the function.
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <ctime>

namespace {

using CopyFileRange = ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned);
using Syscall = long (*)(long, ...);

long PauseMilliseconds() {
  const char* text = std::getenv("SELFBUILD_TEST_COPY_PAUSE_MS");
  return text ? std::strtol(text, nullptr, 10) : 0;
}

// A signal handled during the pause starts it again in full: whatever the
// handler set is looked at no sooner than a whole pause later.
void PauseAfterCopy() {
  static const long pause = PauseMilliseconds();
  const int error = errno;
  const timespec step{pause / 1000, (pause % 1000) * 1'000'000};
  while (pause > 0 && ::nanosleep(&step, nullptr) != 0 && errno == EINTR) {
  }
  errno = error;
}

}  // namespace

extern "C" ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t length,
                                   unsigned flags) {
  static const auto real = reinterpret_cast<CopyFileRange>(::dlsym(RTLD_NEXT, "copy_file_range"));
  const ssize_t copied = real(in, inOffset, out, outOffset, length, flags);
  PauseAfterCopy();
  return copied;
}

// Every system call takes at most six arguments, passed in registers: reading
// six is safe whatever the call.
extern "C" long syscall(long number, ...) {
  static const auto real = reinterpret_cast<Syscall>(::dlsym(RTLD_NEXT, "syscall"));
  va_list list;
  va_start(list, number);
  long a[6];
  for (long& x : a) x = va_arg(list, long);
  va_end(list);
  const long result = real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
  if (number == SYS_copy_file_range) PauseAfterCopy();
  return result;
}
