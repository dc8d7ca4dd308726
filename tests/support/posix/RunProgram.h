// Test support for POSIX systems: a program run to its end in a folder of
// the test's choosing, with its output and how it ended.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testfiles {

using namespace std::chrono_literals;

// How long a program a test runs may take before it counts as hung.
inline constexpr std::chrono::seconds RunLimit = 60s;

// The exit status of a program that did not end by itself and was killed.
inline constexpr int Hung = -2;

struct RunResult {
  int Exit = -1;   // the exit status, 128 + the signal that ended it (as shells report it), or Hung
  int Signal = 0;  // the signal that ended it, or 0
  std::string Out;
  std::string Err;
};

// How the program is started, beyond its arguments.
struct RunSetup {
  std::string Tool;  // the program's path
  std::optional<mode_t> Umask;
  std::vector<std::pair<std::string, std::string>> Env;  // set on top of the test's own environment
  // Standard input closed (as when nothing is connected), or the test's own.
  bool CloseStdin = true;
  // Called once the program runs, with its process id; RunTool then waits.
  std::function<void(pid_t)> WhileRunning;
};

// Runs setup.Tool with args in folder cwd; stdout and stderr go to unnamed
// files, so neither is a terminal. A program still running after RunLimit
// is killed, fails the test and is reported as Hung, so that a blocked
// program (say, one waiting on a FIFO) fails its test instead of stopping
// the whole run.
RunResult RunTool(const std::vector<std::string>& args, const std::filesystem::path& cwd, const RunSetup& setup);

// The argument or environment list that execve and posix_spawn take:
// pointers into strings (which must outlive it), ended by a null pointer.
std::vector<char*> CStrings(std::vector<std::string>& strings);

// "exit 1 signal 0" and both outputs, for a failure message.
std::string Describe(const RunResult& result);

}  // namespace testfiles
