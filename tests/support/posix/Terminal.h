// Test support for POSIX systems: a program on the far side of a pseudo
// terminal, and conversations with it written as tables of what it prints
// and what is typed then.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testfiles {

using namespace std::chrono_literals;

// The longest a terminal test waits for one piece of text.
inline constexpr std::chrono::steady_clock::duration TerminalPatience = 20s;

// How a program in a terminal ended, when it had to be killed.
inline constexpr int TerminalHung = -1;

// Between fork and exec, in the child, a step that fails is reported to the
// parent by its name and errno, and the child ends. Only async-signal-safe
// calls in the child: no allocation.
class ChildReport {
 public:
  ChildReport();
  ~ChildReport();
  ChildReport(const ChildReport&) = delete;
  ChildReport& operator=(const ChildReport&) = delete;

  // In the child: reports step with errno and ends the child.
  [[noreturn]] void Fail(const char* step);
  // In the parent, after fork: empty once the child reached exec (or ended),
  // else "step: reason".
  std::string Refusal();

 private:
  int Pipe[2] = {-1, -1};
};

// One turn of a conversation: wait for Expect to appear after everything
// seen so far, then send Keys (nothing when empty).
struct Exchange {
  Exchange(std::string expect, std::string keys = {}) : Expect(std::move(expect)), Keys(std::move(keys)) {}
  std::string Expect;
  std::string Keys;
};
using Conversation = std::vector<Exchange>;

// Keys: a line typed and Enter pressed; the terminal's interrupt key; the
// end of the input (at the start of a line).
inline std::string Line(std::string_view text) { return std::string(text) + '\r'; }
inline constexpr char CtrlC[] = "\x03";
inline constexpr char CtrlD[] = "\x04";

// A program in a terminal of 24 rows and 100 columns: what it prints is read
// as it comes, keys are typed. Killed when the object goes if still running.
class Terminal {
 public:
  // argv[0] is the program's path; env its whole environment. prepare, when
  // given, runs in the child before exec (see ChildReport).
  Terminal(std::vector<std::string> argv, std::vector<std::string> env,
           const std::function<void(ChildReport&)>& prepare = {});
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Empty when the program runs; otherwise the step that was refused.
  const std::string& Refused() const { return Refusal; }
  const std::string& Transcript() const { return Output; }
  pid_t Pid() const { return Child; }

  // Waits for text to appear after everything waited for so far.
  bool WaitFor(std::string_view text, std::chrono::steady_clock::duration timeout = TerminalPatience);
  void Send(std::string_view keys);
  void Type(std::string_view line) { Send(Line(line)); }

  // Every exchange in order; fails naming the text that did not come, with
  // the transcript.
  ::testing::AssertionResult Converse(const Conversation& conversation);

  // Reads to the end of the program's output and waits for it to end: its
  // exit status, 128 + the signal that ended it, or TerminalHung.
  int Finish(std::chrono::steady_clock::duration timeout = TerminalPatience);

 private:
  void ReadSome(std::chrono::steady_clock::time_point deadline);

  pid_t Child = -1;
  int Master = -1;
  std::string Refusal;
  std::string Output;
  std::size_t Seen = 0;
  bool Closed = false;
  std::optional<int> Status;
};

}  // namespace testfiles
