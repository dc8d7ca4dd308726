// Test support for POSIX systems: a scope that runs without root's power
// over file modes.
#pragma once

namespace testfiles {

// Runs the rest of a scope as user nobody when the tests run as root, so that
// file modes (a piece of mode 000, a read-only folder) take effect as they do
// for a user. Active() is false when the switch was refused; the scope then
// runs unchanged. Folders the code must write to need to be open to others.
class WithoutRootPower {
 public:
  WithoutRootPower();
  ~WithoutRootPower();
  WithoutRootPower(const WithoutRootPower&) = delete;
  WithoutRootPower& operator=(const WithoutRootPower&) = delete;
  bool Active() const { return Switched || !WasRoot; }

 private:
  bool WasRoot = false;
  bool Switched = false;
};

}  // namespace testfiles
