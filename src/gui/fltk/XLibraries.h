// The X and font libraries of the FLTK backend, loaded when a window is to
// be opened rather than by the system loader, so the stub starts where they
// are not installed.
#pragma once

#include <cstddef>
#include <string>

namespace gui::xlibs {

// Loads every library and finds every function the toolkit calls; true
// when all are there, and then the toolkit may run. On failure nothing has
// been called and the libraries are unloaded again. Later calls give the
// first call's answer.
bool Load();
// Why Load failed, as the system loader said it; empty after success.
const std::string& LoadError();

// The tables written at build time by cmake/XForwarders.cmake.
using Address = void (*)();
struct Function {
  const char* Name;
  unsigned char Library;  // index into LibraryNames
};
extern const char* const LibraryNames[];
extern const std::size_t LibraryCount;
extern const Function Functions[];
extern const std::size_t FunctionCount;
// Where a forwarder goes before Load has succeeded: it ends the program
// with a message instead of jumping nowhere.
[[noreturn]] void NotLoaded();

}  // namespace gui::xlibs

// The forwarders' jump table, in the order of Functions.
extern "C" __attribute__((visibility("hidden"))) gui::xlibs::Address SelfBuildXAddresses[];
