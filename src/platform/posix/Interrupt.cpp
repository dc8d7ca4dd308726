// Interrupts on POSIX: SIGINT, SIGTERM and SIGHUP are remembered, or end the
// program from the handler after the hard-stop clean-up; a remembered one
// ends the program by the same signal once it has cleaned up (a shell then
// sees 128 + signal).
#include "platform/Interrupt.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <initializer_list>

#include "platform/HardStop.h"

namespace platform {

namespace {

volatile std::sig_atomic_t Caught = 0;
volatile std::sig_atomic_t Presses = 0;
volatile std::sig_atomic_t Mode = 0;
// Lock-free, so that the handler may read it.
std::atomic<const char*> Note{nullptr};

extern "C" void OnSignal(int sig) {
  if (Caught == 0) Caught = sig;
  if (sig == SIGINT) Presses = Presses + 1;
  const auto mode = static_cast<InterruptMode>(Mode);
  const bool endNow = mode == InterruptMode::EndAtOnce ||
                      (mode == InterruptMode::SecondEnds && (sig != SIGINT || Presses >= 2));
  if (endNow) {
    // unlink and raise are safe in a signal handler. The signal is blocked
    // while its handler runs: it ends the program as the handler returns.
    HardStopCleanup();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    return;
  }
  if (const char* note = Note.load(); note && sig == SIGINT && Presses == 1) {
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, note, std::strlen(note));
  }
}

}  // namespace

void CatchInterrupts(InterruptMode mode) {
  Mode = static_cast<std::sig_atomic_t>(mode);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read or write returns EINTR
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

int InterruptCaught() { return Caught; }

int InterruptPresses() { return Presses; }

void SetInterruptNote(const char* text) { Note.store(text); }

const char* InterruptNote() { return Note.load(); }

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
