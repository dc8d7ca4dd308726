// Test support for POSIX systems: a program run to its end.
#include "RunProgram.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace testfiles {

namespace {

// Runs a program in a forked child with its output going to two temporary files, and gathers how
// it ended. RunTool prepares the arguments and files, WaitFor polls until the child ends or
// RunLimit passes, and only then does Contents read and close the files. Using files instead of
// pipes means the child cannot block on a full pipe while nobody reads.
std::string Contents(std::FILE* file) {
  std::string text;
  if (!file) return text;
  // The child wrote through duplicated descriptors that share this file's offset, which therefore
  // stands at the end of the output.
  std::rewind(file);
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, got);
  std::fclose(file);
  return text;
}

void WaitFor(pid_t pid, RunResult& result) {
  const auto limit = std::chrono::steady_clock::now() + RunLimit;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    // Exit keeps its initial -1 when the child cannot be waited for.
    if (done < 0) return;
    if (std::chrono::steady_clock::now() > limit) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "the program hung and was killed";
      result.Exit = Hung;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(status)) result.Exit = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    result.Signal = WTERMSIG(status);
    // A program ended by SIGKILL, signal 9, gets 137.
    result.Exit = 128 + result.Signal;
  }
}

}  // namespace

std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  // Growing or changing strings afterwards can leave these pointers dangling.
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

RunResult RunTool(const std::vector<std::string>& args, const std::filesystem::path& cwd, const RunSetup& setup) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  std::vector<char*> argv{const_cast<char*>(setup.Tool.c_str())};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  RunResult result;
  if (!out || !err) {
    ADD_FAILURE() << "no temporary file for the program's output";
    if (out) std::fclose(out);
    if (err) std::fclose(err);
    return result;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Failures before the program starts look like exit statuses: 126 for the folder, 127 for
    // execv.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    if (setup.Umask) ::umask(*setup.Umask);
    for (const auto& [name, value] : setup.Env) ::setenv(name.c_str(), value.c_str(), 1);
    if (setup.CloseStdin) ::close(0);
    ::dup2(::fileno(out), 1);
    ::dup2(::fileno(err), 2);
    ::execv(setup.Tool.c_str(), argv.data());
    ::_exit(127);
  }
  if (pid > 0) {
    // The RunLimit clock starts in WaitFor, so time spent in this callback does not count.
    if (setup.WhileRunning) setup.WhileRunning(pid);
    WaitFor(pid, result);
  } else {
    ADD_FAILURE() << "fork failed";
  }
  result.Out = Contents(out);
  result.Err = Contents(err);
  return result;
}

std::string Describe(const RunResult& result) {
  return "exit " + std::to_string(result.Exit) + " signal " + std::to_string(result.Signal) +
         "\nstdout: " + result.Out + "\nstderr: " + result.Err;
}

}  // namespace testfiles
