// A small program linked like the stub (static C++ runtime, the glibc
// baseline of cmake/GlibcBaseline.cmake) that calls every replaced function
// and checks its result, on the host and on an older system. Prints one line
// per check and "destructor ran" at exit; exits 1 if a check failed.
//   BaselineProbe <empty folder>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

namespace {

int Failures = 0;

void Check(bool ok, const char* what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
  if (!ok) ++Failures;
}

// Counted by a constructor: the start-up must run the init array exactly
// once on every glibc (the old start-up function runs what it is given, the
// new one also finds the constructors itself when given nothing).
int ConstructorRuns = 0;
struct Constructed {
  Constructed() { ++ConstructorRuns; }
  ~Constructed() {
    // The fini array runs once, at exit.
    std::printf("destructor ran\n");
    std::fflush(stdout);
  }
};
Constructed Global;

bool WriteFile(const std::string& path, const char* text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const auto length = static_cast<ssize_t>(std::strlen(text));
  const bool written = ::write(fd, text, static_cast<size_t>(length)) == length;
  return ::close(fd) == 0 && written;
}

// Not supported here: the kernel or the file system has no such call.
bool Unsupported(int error) { return error == ENOSYS || error == EINVAL || error == EXDEV || error == EOPNOTSUPP; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <empty folder>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  Check(ConstructorRuns == 1, "constructors ran once before main");

  const std::string file = dir + "/file", link = dir + "/link", other = dir + "/other";
  Check(WriteFile(file, "0123456789") && ::symlink("file", link.c_str()) == 0, "files made");
  struct stat st{};
  Check(::stat(link.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 10, "stat follows the link");
  Check(::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode), "lstat sees the link");
  const int in = ::open(file.c_str(), O_RDONLY);
  Check(in >= 0 && ::fstat(in, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 10, "fstat");
  errno = 0;
  Check(::stat((dir + "/missing").c_str(), &st) == -1 && errno == ENOENT, "stat of a missing file says ENOENT");

  // copy_file_range: the bytes, or a refusal the callers fall back from.
  const std::string copy = dir + "/copy";
  const int out = ::open(copy.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, 10, 0);
  char back[16] = {};
  if (copied < 0 && Unsupported(errno)) {
    std::printf("copy_file_range not supported here (%s)\n", std::strerror(errno));
  } else {
    Check(copied == 10 && ::pread(out, back, sizeof back, 0) == 10 && std::memcmp(back, "0123456789", 10) == 0,
          "copy_file_range copies the bytes");
  }
  ::close(in);
  ::close(out);

  // renameat2 without replacing: refused onto an existing name.
  Check(WriteFile(other, "other"), "second file made");
  errno = 0;
  const int refused = ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, other.c_str(), RENAME_NOREPLACE);
  if (refused != 0 && Unsupported(errno)) {
    std::printf("renameat2 not supported here (%s)\n", std::strerror(errno));
  } else {
    Check(refused == -1 && errno == EEXIST, "renameat2 refuses to replace");
    Check(::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, (dir + "/moved").c_str(), RENAME_NOREPLACE) == 0 &&
              ::access((dir + "/moved").c_str(), F_OK) == 0,
          "renameat2 moves to a free name");
  }

  // The loader's functions, as the stub uses them for the X libraries.
  void* libm = ::dlopen("libm.so.6", RTLD_LAZY | RTLD_LOCAL);
  Check(libm != nullptr, "dlopen libm.so.6");
  if (libm) {
    auto cosine = reinterpret_cast<double (*)(double)>(::dlsym(libm, "cos"));
    Check(cosine && cosine(0.0) == 1.0, "dlsym cos");
    Check(::dlsym(libm, "no_such_function") == nullptr && ::dlerror() != nullptr, "dlerror after a failed dlsym");
    Check(::dlclose(libm) == 0, "dlclose");
  }
  Check(::dlopen("libno-such-library.so.9", RTLD_LAZY) == nullptr && ::dlerror() != nullptr,
        "dlopen of a missing library fails with a message");

  volatile double two = 2.0, e = M_E;
  Check(std::pow(two, 10.0) == 1024.0 && std::fabs(std::log(e) - 1.0) < 1e-12, "pow and log");

  // The C++ runtime: call_once (pthread_once) and an exception through the
  // shared unwinder.
  static std::once_flag once;
  int calls = 0;
  for (int i = 0; i < 3; ++i) std::call_once(once, [&] { ++calls; });
  Check(calls == 1, "call_once runs once");
  // A worker thread, as the checksum check starts them.
  pthread_t worker;
  int workerRuns = 0;
  Check(::pthread_create(&worker, nullptr, [](void* count) -> void* { ++*static_cast<int*>(count); return count; },
                         &workerRuns) == 0,
        "pthread_create");
  void* workerResult = nullptr;
  Check(::pthread_join(worker, &workerResult) == 0 && workerRuns == 1 && workerResult == &workerRuns,
        "pthread_join after the thread ran");
  bool caught = false;
  try {
    throw std::runtime_error("thrown");
  } catch (const std::runtime_error& error) {
    caught = std::strcmp(error.what(), "thrown") == 0;
  }
  Check(caught, "an exception is caught");

  std::printf("%d failed\n", Failures);
  return Failures == 0 ? 0 : 1;
}
