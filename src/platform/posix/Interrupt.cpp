// Interrupts on POSIX: SIGINT, SIGTERM and SIGHUP set a flag; the program ends
// by the same signal once it has cleaned up (a shell then sees 128 + signal).
#include "platform/Interrupt.h"

#include <csignal>
#include <initializer_list>

namespace platform {

namespace {

volatile std::sig_atomic_t Caught = 0;

extern "C" void OnSignal(int sig) {
  if (Caught == 0) Caught = sig;
}

}  // namespace

void CatchInterrupts() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read or write returns EINTR
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

int InterruptCaught() { return Caught; }

void EndByInterrupt() {
  const int sig = Caught;
  if (sig == 0) return;
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
  std::raise(sig);
}

}  // namespace platform
