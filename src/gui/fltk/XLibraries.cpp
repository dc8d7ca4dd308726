// Loads the X and font libraries with dlopen and points the forwarders of
// cmake/XForwarders.cmake at their functions.
#include "gui/fltk/XLibraries.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace gui::xlibs {

#ifdef SELFBUILD_X_LINKED

// No forwarders for this processor: the libraries are linked as usual and
// loaded with the program.
bool Load() { return true; }
const std::string& LoadError() {
  static const std::string none;
  return none;
}

#else

namespace {

enum class State { NotTried, Loaded, Failed };
State LoadState = State::NotTried;
std::string Error;

void Fail(std::vector<void*>& handles, const char* reason) {
  Error = reason ? reason : "the X libraries could not be loaded";
  // Nothing of theirs has run beyond their initialisers, so unloading is safe.
  for (auto it = handles.rbegin(); it != handles.rend(); ++it) dlclose(*it);
  handles.clear();
  LoadState = State::Failed;
}

}  // namespace

bool Load() {
  if (LoadState != State::NotTried) return LoadState == State::Loaded;
  std::vector<void*> handles;
  for (std::size_t i = 0; i < LibraryCount; ++i) {
    // As the system loader would have loaded them: lazily bound (binding
    // all their own calls at once costs time), and global, as FLTK looks
    // some functions up with dlopen(NULL) and dlsym (the window shape).
    void* handle = dlopen(LibraryNames[i], RTLD_LAZY | RTLD_GLOBAL);
    if (!handle) {
      Fail(handles, dlerror());
      return false;
    }
    handles.push_back(handle);
  }
  // Every function is looked up now, so one missing from an older library
  // shows here and not in the middle of a rebuild. Found first, written
  // after: the table changes only when all are there.
  std::vector<Address> found(FunctionCount);
  for (std::size_t i = 0; i < FunctionCount; ++i) {
    const Function& function = Functions[i];
    void* address = dlsym(handles[function.Library], function.Name);
    if (!address) {
      Fail(handles, dlerror());
      return false;
    }
    found[i] = reinterpret_cast<Address>(address);
  }
  for (std::size_t i = 0; i < FunctionCount; ++i) SelfBuildXAddresses[i] = found[i];
  // The libraries stay loaded for the rest of the program.
  LoadState = State::Loaded;
  return true;
}

const std::string& LoadError() { return Error; }

void NotLoaded() {
  static const char message[] =
      "Korvane Self-Build: an X library function was called before the libraries were loaded\n";
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, message, sizeof message - 1);
  std::abort();
}

#endif

}  // namespace gui::xlibs
