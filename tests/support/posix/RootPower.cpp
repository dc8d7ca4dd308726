// Test support for POSIX systems: a scope without root's power over file modes.
#include "RootPower.h"

#include <unistd.h>

#include <cstdlib>

namespace testfiles {

WithoutRootPower::WithoutRootPower() : WasRoot(::geteuid() == 0) {
  // Only the effective user changes; the real one stays root, so the
  // destructor can switch back.
  constexpr uid_t Nobody = 65534;
  if (WasRoot) Switched = ::seteuid(Nobody) == 0;
}

WithoutRootPower::~WithoutRootPower() {
  if (Switched && ::seteuid(0) != 0) std::abort();
}

}  // namespace testfiles
