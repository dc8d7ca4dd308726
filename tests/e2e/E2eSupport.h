// End-to-end test support: a private X server with a window manager, child
// processes with deadlines, and xdotool to find windows and press keys.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The longest any single wait in these tests may take before it fails.
inline constexpr auto Patience = 20s;

// A child process. Killed (with its process group) when the object goes if
// it is still running.
class Process {
 public:
  Process() = default;
  Process(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
          const std::filesystem::path& outputFile = "/dev/null");
  // Takes charge of a child started elsewhere.
  static Process Adopt(pid_t child);
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;

  bool Started() const { return pid > 0; }
  pid_t Pid() const { return pid; }
  // True while it runs. Reaps it once it has ended.
  bool Running();
  // Waits up to timeout for the end; the exit status if it ended.
  std::optional<int> WaitForExit(Clock::duration timeout);
  void Kill();

 private:
  pid_t pid = -1;
  std::optional<int> status;
};

// The stub these tests run and how it is started. By default the stub of
// this build, started directly. A cross build runs the same tests on its
// stub for another processor, from the native build's test programs:
// SELFBUILD_TEST_STUB then names that stub, SELFBUILD_TEST_EMULATOR the
// command it runs under (words split at spaces, the first an absolute path:
// "/usr/bin/qemu-aarch64-static -L /"), and SELFBUILD_TEST_SLOW_COPY the
// slow-copy library built for it.
std::string TestedStub(const char* built);
std::string TestedSlowCopy(const char* built);
// argv (a stub or a self-build file and its arguments) as it is started:
// behind the emulator when there is one.
std::vector<std::string> StubCommand(std::vector<std::string> argv);

// The files (resolved, each once) of the libraries whose names match the
// regular expression: those the loader cache knows, and those in the
// multiarch library folders (/usr/lib/*-linux-gnu), which hold other
// processors' libraries too: an emulated stub loads those, and this system's
// cache leaves them out.
std::vector<std::string> LibraryFiles(const std::string& namePattern);

// Runs a command to its end (killed after timeout) and returns its exit
// code (-1 when it timed out) and standard output.
struct CommandResult {
  int ExitCode = -1;
  std::string Output;
};
CommandResult RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                         Clock::duration timeout = Patience);

// Xvfb on a display number it picks itself, and openbox on it, ready when
// the constructor returns. Everything is stopped by the destructor.
// serverOptions go to Xvfb after the defaults (a later -screen 0 replaces
// the default 1024x768 screen).
class TestDisplay {
 public:
  explicit TestDisplay(const std::vector<std::string>& serverOptions = {});
  ~TestDisplay();
  TestDisplay(const TestDisplay&) = delete;
  TestDisplay& operator=(const TestDisplay&) = delete;

  bool Ready() const { return ready; }
  const std::string& Error() const { return error; }
  std::string Name() const { return std::string(":").append(std::to_string(number)); }
  std::vector<std::string> Env() const { return {"DISPLAY=" + Name()}; }

  // Starts a program on this display.
  Process Launch(const std::filesystem::path& program, const std::filesystem::path& outputFile) const;

  // xdotool with the arguments; its output, or nothing when it failed.
  std::optional<std::string> Xdo(const std::vector<std::string>& args, Clock::duration timeout = Patience) const;
  // The first visible window whose name matches the regular expression, or
  // with the given instance name; waits for it up to Patience.
  std::optional<std::string> WaitForWindow(const std::string& nameRegex) const;
  std::optional<std::string> WaitForClass(const std::string& instanceName) const;
  // Waits until no visible window has the instance name; with a window id,
  // until that window is no longer among them (another window of the class,
  // such as the next message box, may already be up).
  bool WaitUntilGone(const std::string& instanceName, const std::string& window = {}) const;
  // Waits up to Patience for xdotool search (with these arguments) to find a
  // visible window.
  std::optional<std::string> WaitFor(const std::vector<std::string>& search) const;
  // Gives the window the focus and presses keys (xdotool key syntax).
  // Activates the window, trying again for a few seconds.
  bool Activate(const std::string& window) const;
  bool Keys(const std::string& window, const std::vector<std::string>& keys) const;
  bool Type(const std::string& window, const std::string& text) const;
  // The outer rectangle (frame included) of a window: left, top, width, height.
  std::optional<std::vector<int>> OuterRect(const std::string& window) const;
  // Saves the whole screen as a PNG file.
  bool Screenshot(const std::filesystem::path& png) const;
  // Stops the window manager (SIGSTOP) and lets it go on again: while it is
  // stopped, no window is framed or mapped.
  void PauseWindowManager();
  void ResumeWindowManager();

 private:
  Process server;
  Process windowManager;
  int number = -1;
  bool ready = false;
  std::string error;
};

// Instance names the stub gives its message boxes (the main window and the
// Locate File dialog are found by their captions).
inline constexpr const char* MessageBoxClass = "korvane-message";

}  // namespace e2e
