// A slow disk for the terminal tests, preloaded into the stub: every in-kernel
// copy is followed by a pause of SELFBUILD_TEST_COPY_PAUSE_MS milliseconds, so
// that a test can put a key press inside a piece instead of between two.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace {

using CopyFileRange = ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned);

long PauseMilliseconds() {
  const char* text = std::getenv("SELFBUILD_TEST_COPY_PAUSE_MS");
  return text ? std::strtol(text, nullptr, 10) : 0;
}

}  // namespace

extern "C" ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t length,
                                   unsigned flags) {
  static const auto real = reinterpret_cast<CopyFileRange>(::dlsym(RTLD_NEXT, "copy_file_range"));
  static const long pause = PauseMilliseconds();
  const ssize_t copied = real(in, inOffset, out, outOffset, length, flags);
  const int error = errno;
  // A signal handled during the pause starts it again in full: whatever the
  // handler set is looked at no sooner than a whole pause later.
  const timespec step{pause / 1000, (pause % 1000) * 1'000'000};
  while (pause > 0 && ::nanosleep(&step, nullptr) != 0 && errno == EINTR) {
  }
  errno = error;
  return copied;
}
