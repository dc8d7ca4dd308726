// Smaller stand-ins for parts of the C++ and MinGW runtimes that the Windows
// stub links statically; they keep the stub small (it travels with every
// self-build file). Linked into the windowed program only, as an object of its own, so
// that the linker never pulls the library's versions.
//
// The program throws no exceptions and catches none (errors are values), so
// the runtime's machinery for reporting them goes unused. Each library
// object replaced here would bring in the exception classes, a second
// std::string, and with them the unwinder (about 20 KB on i686):
// - an uncaught exception or a failed allocation ends the program, as it
//   would anyway, without the verbose terminate handler, which brings a
//   demangler and a printf of its own (about 150 KB on i686);
// - the library's internal error reports (a string too long, an empty
//   std::function called) end the program where they would have thrown
//   an exception that nothing catches;
// - allocation is malloc and free, and the nothrow forms return null as
//   they must (the joiner relies on it for a piece held in memory), without
//   an exception thrown and caught inside;
// - function-local statics are guarded here: the library's guard reports an
//   initialisation that needs itself by throwing; here it ends the program;
// - the two error categories behind std::error_code: the library keeps them
//   in one object with std::system_error. These have the same names, compare
//   Windows errors with std::errc values exactly as the library's do
//   (SystemErrors.cpp, checked against the library by a test), and take
//   their messages from the system and the C runtime as the library does.
// - the start-up code: the program starts at StubEntry below instead of the
//   MinGW runtime's start-up (linked with -nostartfiles), which brings
//   command-line parsing, its own exception filter, thread-local storage
//   support and the relocation of imported data (about 8 KB on i686). The
//   C runtime DLL sets itself up when it is loaded; the stub takes no
//   arguments and imports only functions (the link refuses imported data).
// Should the library need one more of these, the link fails with duplicate
// definitions rather than growing the stub silently.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "stub/SystemErrors.h"

namespace __gnu_cxx {
// The runtime's default terminate handler: here it ends the program at once.
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

namespace std {
void __throw_bad_alloc() { std::abort(); }
void __throw_bad_array_new_length() { std::abort(); }
void __throw_bad_function_call() { std::abort(); }
void __throw_length_error(const char*) { std::abort(); }
void __throw_logic_error(const char*) { std::abort(); }
void __throw_out_of_range_fmt(const char*, ...) { std::abort(); }
void __throw_runtime_error(const char*) { std::abort(); }
}  // namespace std

namespace {
void* Allocate(std::size_t size) noexcept { return std::malloc(size != 0 ? size : 1); }
}  // namespace

void* operator new(std::size_t size) {
  if (void* memory = Allocate(size)) return memory;
  std::abort();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

// A guard is 64 bits: its first byte, which the compiler's inline check
// reads, says the object is made; its second word holds the thread making it.
extern "C" int __cxa_guard_acquire(std::uint64_t* guard) {
  auto* made = reinterpret_cast<char*>(guard);
  auto* maker = reinterpret_cast<std::uint32_t*>(guard) + 1;
  const std::uint32_t self = ::GetCurrentThreadId();
  for (;;) {
    if (__atomic_load_n(made, __ATOMIC_ACQUIRE)) return 0;
    std::uint32_t other = 0;
    if (__atomic_compare_exchange_n(maker, &other, self, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
      // Another thread may have finished between the check and the claim.
      if (!__atomic_load_n(made, __ATOMIC_ACQUIRE)) return 1;
      __atomic_store_n(maker, 0, __ATOMIC_RELEASE);
      return 0;
    }
    if (other == self) std::abort();  // the object's initialisation needs the object
    ::Sleep(0);
  }
}
extern "C" void __cxa_guard_release(std::uint64_t* guard) {
  __atomic_store_n(reinterpret_cast<char*>(guard), 1, __ATOMIC_RELEASE);
  __atomic_store_n(reinterpret_cast<std::uint32_t*>(guard) + 1, 0, __ATOMIC_RELEASE);
}
extern "C" void __cxa_guard_abort(std::uint64_t* guard) {
  __atomic_store_n(reinterpret_cast<std::uint32_t*>(guard) + 1, 0, __ATOMIC_RELEASE);
}

namespace {

class GenericCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "generic"; }
  std::string message(int code) const override { return std::strerror(code); }
};

class SystemCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "system"; }
  std::string message(int code) const override {
    char text[256];
    DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                    static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
    if (length > 0 && text[length - 1] == '.') --length;
    return length > 0 ? std::string(text, length) : std::string("Unknown error code");
  }
  std::error_condition default_error_condition(int code) const noexcept override;
};

// Made before any constructor runs and never destroyed: an error may still be
// reported while the program ends.
template <typename T>
union Everlasting {
  constexpr Everlasting() : Object() {}
  ~Everlasting() {}
  T Object;
};
constinit Everlasting<GenericCategory> Generic;
constinit Everlasting<SystemCategory> System;

std::error_condition SystemCategory::default_error_condition(int code) const noexcept {
  const int portable = stubruntime::PortableErrorOf(static_cast<unsigned long>(code));
  if (portable < 0) return {code, *this};
  return {portable, Generic.Object};
}

}  // namespace

namespace std {
error_category::~error_category() = default;
error_condition error_category::default_error_condition(int code) const noexcept { return {code, *this}; }
bool error_category::equivalent(int code, const error_condition& condition) const noexcept {
  return default_error_condition(code) == condition;
}
bool error_category::equivalent(const error_code& code, int condition) const noexcept {
  return *this == code.category() && code.value() == condition;
}
// The message in the library's older string, for std::system_error, which
// the program never makes.
__cow_string error_category::_M_message(int) const { std::abort(); }

inline namespace _V2 {
const error_category& system_category() noexcept { return System.Object; }
const error_category& generic_category() noexcept { return Generic.Object; }
}  // namespace _V2
}  // namespace std

// GCC's runtime support: runs the static constructors and registers the
// static destructors with atexit.
extern "C" void __main();
// The C runtime's own: tells it what kind of program it serves.
extern "C" __declspec(dllimport) void __cdecl __set_app_type(int type);
constexpr int WindowedApp = 2;

// MinGW's import library offers the C runtime's atexit only as data (its
// start-up code brings the function); _onexit registers the same way and is
// a plain imported call.
extern "C" int atexit(void (*function)()) { return _onexit(reinterpret_cast<_onexit_t>(function)) ? 0 : -1; }

int main();

// The program's entry point (the linker's -e): what the runtime's start-up
// would do for a windowed program that takes no arguments. The C runtime
// learns it is a windowed program, as for its messages on abort; exit runs
// the static destructors and flushes the standard streams.
extern "C" [[noreturn]] void StubEntry() __asm__("StubEntry");
extern "C" void StubEntry() {
  __set_app_type(WindowedApp);
  __main();
  // Calling main is the start-up code's job, which this is.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
  std::exit(main());
#pragma GCC diagnostic pop
}
