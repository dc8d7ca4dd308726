// Test support for POSIX systems: a program driven through a pseudo terminal.
#include "Terminal.h"

#include "RunProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace testfiles {

namespace {

// Starts a program on a pseudo terminal, gathers what it prints in Output, and drives it by
// waiting for text and sending keys. The constructor learns through ChildReport's pipe whether the
// child got as far as exec. WaitFor and Finish take input through ReadSome, which sets Closed when
// the far side is gone, while Seen marks how far the waiting has come. Once Status is set the
// child has been reaped and must not be signalled again.
std::string Visible(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Other control bytes are shown in caret form: 0x03 plus '@' (64) is 67, so it prints as ^C.
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (static_cast<unsigned char>(c) < 0x20) out += "^" + std::string(1, static_cast<char>(c + '@'));
    else out += c;
  }
  return out;
}

}  // namespace

ChildReport::ChildReport() {
  // Close-on-exec is what signals success: a working exec closes the child's write end and the
  // parent reads end of file.
  if (::pipe2(Pipe, O_CLOEXEC) != 0) Pipe[0] = Pipe[1] = -1;
}

ChildReport::~ChildReport() {
  for (int fd : Pipe)
    if (fd >= 0) ::close(fd);
}

void ChildReport::Fail(const char* step) {
  // Saved first, because the writes below may change errno.
  const int error = errno;
  [[maybe_unused]] ssize_t n = ::write(Pipe[1], step, std::strlen(step) + 1);
  n = ::write(Pipe[1], &error, sizeof error);
  ::_exit(120);
}

std::string ChildReport::Refusal() {
  if (Pipe[0] < 0) return "pipe: " + std::string(std::strerror(EMFILE));
  ::close(Pipe[1]);
  // The parent's own write end has to be closed before the read, or end of file would never come.
  // The -1 keeps the destructor from closing it twice.
  Pipe[1] = -1;
  char message[256] = {};
  const ssize_t got = ::read(Pipe[0], message, sizeof message - 1);
  if (got <= 0) return {};
  int error = 0;
  const std::size_t stepLength = std::strlen(message);
  // The message is the step, its null byte and the raw errno, 6 + 1 + 4 bytes for "execve" with a
  // 4-byte int. If the read caught only the step, error stays 0.
  if (static_cast<std::size_t>(got) >= stepLength + 1 + sizeof error)
    std::memcpy(&error, message + stepLength + 1, sizeof error);
  return std::string(message) + ": " + std::strerror(error);
}

Terminal::Terminal(std::vector<std::string> argv, std::vector<std::string> env,
                   const std::function<void(ChildReport&)>& prepare) {
  // Both lists are built before the fork, since the child must not allocate.
  auto args = CStrings(argv);
  auto envp = CStrings(env);
  ChildReport report;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 100;
  Child = ::forkpty(&Master, nullptr, nullptr, &size);
  if (Child == 0) {
    if (prepare) prepare(report);
    ::execve(args[0], args.data(), envp.data());
    report.Fail("execve");
  }
  if (Child < 0) {
    Refusal = std::string("forkpty: ") + std::strerror(errno);
    return;
  }
  // Not handed on to programs started later: the terminal must close when
  // this program ends.
  ::fcntl(Master, F_SETFD, FD_CLOEXEC);
  Refusal = report.Refusal();
  // Reaps the child that reported the failure, so the destructor has nothing left to kill.
  if (!Refusal.empty()) Finish();
}

Terminal::~Terminal() {
  if (Child > 0 && !Status) {
    ::kill(Child, SIGKILL);
    ::waitpid(Child, nullptr, 0);
  }
  if (Master >= 0) ::close(Master);
}

bool Terminal::WaitFor(std::string_view text, std::chrono::steady_clock::duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The search covers all output since the last match, so text split over several reads is
    // found. It also comes before the check of Closed, so a program's last words still count.
    const std::size_t at = Output.find(text, Seen);
    if (at != std::string::npos) {
      // With "ab ab" in Output, two waits for "ab" move Seen to 2 and then 5; a third needs new
      // output.
      Seen = at + text.size();
      return true;
    }
    if (Closed || std::chrono::steady_clock::now() > deadline) return false;
    ReadSome(deadline);
  }
}

void Terminal::Send(std::string_view keys) {
  [[maybe_unused]] const ssize_t n = ::write(Master, keys.data(), keys.size());
}

::testing::AssertionResult Terminal::Converse(const Conversation& conversation) {
  for (std::size_t i = 0; i < conversation.size(); ++i) {
    const Exchange& turn = conversation[i];
    if (!turn.Expect.empty() && !WaitFor(turn.Expect))
      return ::testing::AssertionFailure() << "turn " << i + 1 << ": \"" << Visible(turn.Expect)
                                           << "\" did not come; the terminal showed:\n"
                                           << Output;
    if (!turn.Keys.empty()) Send(turn.Keys);
  }
  return ::testing::AssertionSuccess();
}

int Terminal::Finish(std::chrono::steady_clock::duration timeout) {
  if (Status) return *Status;
  if (Child <= 0) return TerminalHung;
  // One deadline covers reading and waiting. Reading comes first because a program blocked on a
  // full terminal buffer would never exit.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!Closed && std::chrono::steady_clock::now() < deadline) ReadSome(deadline);
  while (std::chrono::steady_clock::now() < deadline) {
    int raw = 0;
    if (::waitpid(Child, &raw, WNOHANG) == Child) {
      Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return *Status;
    }
    std::this_thread::sleep_for(10ms);
  }
  ::kill(Child, SIGKILL);
  ::waitpid(Child, nullptr, 0);
  Status = TerminalHung;
  return TerminalHung;
}

void Terminal::ReadSome(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  pollfd p{Master, POLLIN, 0};
  // Waits at most 100 ms at a time; a deadline already past gives 0, as a negative timeout would
  // make poll wait without end.
  if (::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 100))) <= 0) return;
  char buffer[4096];
  const ssize_t got = ::read(Master, buffer, sizeof buffer);
  // The far side gone shows as EIO on Linux.
  if (got <= 0) {
    // An interrupted read leaves the terminal open for the next try.
    if (got == 0 || errno != EINTR) Closed = true;
    return;
  }
  Output.append(buffer, static_cast<std::size_t>(got));
}

}  // namespace testfiles
