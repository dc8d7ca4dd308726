// What lets the Linux stub, built against a current C library, start on every
// glibc since 2.17: replacements for the few functions whose default version
// is newer. cmake/GlibcBaseline.cmake links this file into the stub and has
// the linker send every reference to such a function, in our code and in the
// static C++ runtime, FLTK and the start-up file alike, to __wrap_<name> here
// (--wrap). Each wrapper calls the function's oldest version, named with
// .symver; a function newer than the baseline is looked up by name, and where
// the C library lacks it the wrapper makes the system call itself (a kernel
// without the call answers ENOSYS, which the callers already take as "not
// supported here").
//
// SELFBUILD_GLIBC_OLDEST is the processor's first glibc version (GLIBC_2.2.5
// on x86-64, GLIBC_2.17 on arm64) and SELFBUILD_GLIBC_STAT_VERSION the
// structure version the old stat functions take (1 on x86-64, 0 on arm64);
// both come from cmake/GlibcBaseline.cmake.
#include <dlfcn.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#if !defined(SELFBUILD_GLIBC_OLDEST) || !defined(SELFBUILD_GLIBC_STAT_VERSION)
#error "built through cmake/GlibcBaseline.cmake, which names the processor's oldest glibc version"
#endif

// The oldest version of a function, under a name of our own.
#define SELFBUILD_OLDEST(local, name) __asm__(".symver " #local ", " #name "@" SELFBUILD_GLIBC_OLDEST)

extern "C" {

// ---- Start-up --------------------------------------------------------------

// Since glibc 2.34 the start-up file passes no initialiser and the new
// __libc_start_main finds the constructors itself; the older one runs only
// the initialiser it is given. So the stub hands over what the start-up file
// of older glibc did: _init and the init array (the loader has run the
// preinit array already, and runs the fini array and _fini at exit, so no
// finaliser is passed: it would run the destructors twice).
using MainFunction = int (*)(int, char**, char**);
using InitFunction = void (*)(int, char**, char**);
int OldLibcStartMain(MainFunction main, int argc, char** argv, InitFunction init, void (*fini)(),
                     void (*rtldFini)(), void* stackEnd);
SELFBUILD_OLDEST(OldLibcStartMain, __libc_start_main);

void _init();
extern InitFunction __init_array_start[] __attribute__((visibility("hidden")));
extern InitFunction __init_array_end[] __attribute__((visibility("hidden")));

static void RunConstructors(int argc, char** argv, char** envp) {
  _init();
  for (InitFunction* f = __init_array_start; f != __init_array_end; ++f) (*f)(argc, argv, envp);
}

int __wrap___libc_start_main(MainFunction main, int argc, char** argv, InitFunction, void (*)(), void (*rtldFini)(),
                             void* stackEnd) {
  return OldLibcStartMain(main, argc, argv, RunConstructors, nullptr, rtldFini, stackEnd);
}

// The static C++ runtime reads this flag (glibc 2.32) to skip atomic
// operations while the process has one thread. Never set here: the runtime
// always takes the safe, atomic path.
__attribute__((visibility("hidden"))) char __libc_single_threaded = 0;

// ---- Loading libraries -----------------------------------------------------

// Up to glibc 2.33 these live in libdl.so.2 and libpthread.so.0, which the
// stub therefore names as needed libraries (cmake/GlibcBaseline.cmake).
void* OldDlopen(const char* file, int mode);
void* OldDlsym(void* handle, const char* name);
char* OldDlerror();
int OldDlclose(void* handle);
SELFBUILD_OLDEST(OldDlopen, dlopen);
SELFBUILD_OLDEST(OldDlsym, dlsym);
SELFBUILD_OLDEST(OldDlerror, dlerror);
SELFBUILD_OLDEST(OldDlclose, dlclose);

void* __wrap_dlopen(const char* file, int mode) { return OldDlopen(file, mode); }
void* __wrap_dlsym(void* handle, const char* name) { return OldDlsym(handle, name); }
char* __wrap_dlerror() { return OldDlerror(); }
int __wrap_dlclose(void* handle) { return OldDlclose(handle); }

int OldPthreadOnce(pthread_once_t* once, void (*routine)());
int OldPthreadKeyCreate(pthread_key_t* key, void (*destructor)(void*));
SELFBUILD_OLDEST(OldPthreadOnce, pthread_once);
SELFBUILD_OLDEST(OldPthreadKeyCreate, __pthread_key_create);

int __wrap_pthread_once(pthread_once_t* once, void (*routine)()) { return OldPthreadOnce(once, routine); }
int __wrap___pthread_key_create(pthread_key_t* key, void (*destructor)(void*)) {
  return OldPthreadKeyCreate(key, destructor);
}

// The checksum check hashes on worker threads.
int OldPthreadCreate(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*), void* argument);
int OldPthreadJoin(pthread_t thread, void** result);
SELFBUILD_OLDEST(OldPthreadCreate, pthread_create);
SELFBUILD_OLDEST(OldPthreadJoin, pthread_join);

int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                          void* argument) {
  return OldPthreadCreate(thread, attributes, routine, argument);
}
int __wrap_pthread_join(pthread_t thread, void** result) { return OldPthreadJoin(thread, result); }

// ---- Files -----------------------------------------------------------------

// stat, fstat and lstat are functions of their own since glibc 2.33; before,
// they were inline calls of these, with the structure's version first.
int OldXstat(int version, const char* path, struct stat* st);
int OldFxstat(int version, int fd, struct stat* st);
int OldLxstat(int version, const char* path, struct stat* st);
SELFBUILD_OLDEST(OldXstat, __xstat);
SELFBUILD_OLDEST(OldFxstat, __fxstat);
SELFBUILD_OLDEST(OldLxstat, __lxstat);

int __wrap_stat(const char* path, struct stat* st) { return OldXstat(SELFBUILD_GLIBC_STAT_VERSION, path, st); }
int __wrap_fstat(int fd, struct stat* st) { return OldFxstat(SELFBUILD_GLIBC_STAT_VERSION, fd, st); }
int __wrap_lstat(const char* path, struct stat* st) { return OldLxstat(SELFBUILD_GLIBC_STAT_VERSION, path, st); }

// Newer than the baseline altogether (glibc 2.28 and 2.27): the C library's
// function where it has one, looked up by name at the first call, so that a
// library preloaded to wrap it (a sandbox, a test's slow disk) still sees the
// call; elsewhere the system call itself. Before Linux 3.15 and 4.5 that
// fails with ENOSYS, and the callers fall back to a link and unlink, and to
// reading and writing.
using Renameat2Function = int (*)(int, const char*, int, const char*, unsigned int);
using CopyFileRangeFunction = ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned int);

int __wrap_renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
  static const auto library = reinterpret_cast<Renameat2Function>(OldDlsym(RTLD_DEFAULT, "renameat2"));
  if (library) return library(fromFolder, from, toFolder, to, flags);
  return static_cast<int>(syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags));
}

ssize_t __wrap_copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t length,
                               unsigned int flags) {
  static const auto library = reinterpret_cast<CopyFileRangeFunction>(OldDlsym(RTLD_DEFAULT, "copy_file_range"));
  if (library) return library(in, inOffset, out, outOffset, length, flags);
  return syscall(SYS_copy_file_range, in, inOffset, out, outOffset, length, flags);
}

// ---- Mathematics -----------------------------------------------------------

// glibc 2.29 gave these new versions without the old error handling modes;
// the results are the same.
double OldLog(double x);
double OldPow(double x, double y);
SELFBUILD_OLDEST(OldLog, log);
SELFBUILD_OLDEST(OldPow, pow);

double __wrap_log(double x) { return OldLog(x); }
double __wrap_pow(double x, double y) { return OldPow(x, y); }

}  // extern "C"
