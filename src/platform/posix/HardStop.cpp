// The hard-stop clean-up on POSIX: unlink is safe in a signal handler; the
// path is kept in a fixed buffer that is complete before it is marked set.
#include "platform/HardStop.h"

#include <csignal>
#include <cstring>
#include <unistd.h>

namespace platform {

namespace {

char Path[4096];
volatile std::sig_atomic_t PathSet = 0;

}  // namespace

void SetHardStopFile(const std::string& path) {
  PathSet = 0;
  if (path.empty() || path.size() >= sizeof Path) return;
  std::memcpy(Path, path.c_str(), path.size() + 1);
  PathSet = 1;
}

void HardStopCleanup() {
  if (PathSet) ::unlink(Path);
}

}  // namespace platform
