// Runs a piece of code in a child process whose system calls of choice the
// kernel refuses (a seccomp filter, as container sandboxes install), so that
// the program's answer to a refused call is tested with the real call.
#pragma once

#include <functional>
#include <initializer_list>

namespace testfiles {

struct RefusedCall {
  long Number;  // SYS_...
  int Error;    // what the call fails with
};

// Forks; the child installs the filter, runs body and exits with its
// result. Returns that result, or -1 when the child could not run body
// (the filter was refused, or it died).
int RunWithCallsRefused(std::initializer_list<RefusedCall> refused, const std::function<int()>& body);

}  // namespace testfiles
