// Smaller stand-ins for parts of the C++ runtime that the Windows stub links
// statically; they keep the stub small (it travels with every self-build
// file). Linked into the windowed program only, as an object of its own, so
// that the linker never pulls the library's versions.
//
// The program throws no exceptions and catches none (errors are values), so
// the runtime's machinery for reporting them goes unused:
// - an uncaught exception or a failed allocation ends the program, as it
//   would anyway, without the verbose terminate handler, which brings a
//   demangler and a printf of its own (about 150 KB on i686);
// - the library's internal error reports (a string too long, an empty
//   std::function called) end the program where they would have thrown
//   an exception that nothing catches; without them the linker leaves out
//   the exception classes and a second copy of std::string they bring;
// - allocation is malloc and free, and the nothrow forms return null as
//   they must (the joiner relies on it for a piece held in memory), without
//   an exception thrown and caught inside.
// Should the library need one more of these, the link fails with duplicate
// definitions rather than growing the stub silently.
#include <cstdlib>
#include <exception>
#include <new>
#include <string>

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
