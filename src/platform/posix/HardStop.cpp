// The hard-stop clean-up on POSIX: unlink is safe in a signal handler; the
// path is kept in a fixed buffer that is complete before it is marked set.
#include "platform/HardStop.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace platform {

namespace {

char Path[4096];
volatile std::sig_atomic_t PathSet = 0;
sigset_t MaskBeforeHold;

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

HardStopHold::HardStopHold() {
  sigset_t stops;
  sigemptyset(&stops);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, sig);
  sigprocmask(SIG_BLOCK, &stops, &MaskBeforeHold);
}

// A signal that came meanwhile is delivered here, with the file named.
HardStopHold::~HardStopHold() { sigprocmask(SIG_SETMASK, &MaskBeforeHold, nullptr); }

}  // namespace platform
