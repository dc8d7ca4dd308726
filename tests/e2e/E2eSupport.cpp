// End-to-end test support: processes, the private X server, xdotool.
#include "E2eSupport.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "RunProgram.h"

// Starts programs in process groups of their own, gathers their output and exit statuses, and
// drives windows on a private X server. Process objects and RunCommand both start children through
// Spawn, so they share its environment merging and redirections. TestDisplay brings up Xvfb, then
// openbox, then tries xdotool, and stays ready only if the whole chain worked; otherwise the
// failed step is left in error. Its window operations each run xdotool afresh in that display's
// environment, and waiting is done by polling against a deadline.
extern char** environ;

namespace e2e {

namespace {

// Inherited entries named in extra are dropped, not merely followed by the new ones, because
// getenv returns the first match. With extra "DISPLAY=:5", an inherited "DISPLAY=:0" is left out
// and "DISPLAY=:5" is appended.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& x : extra)
      if (x.substr(0, x.find('=')) == name) replaced = true;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Spawns argv in a process group of its own. stdoutFd, when not -1, becomes
// its standard output; extraFd (if not -1) is handed to it as fd 3.
pid_t Spawn(std::vector<std::string> argv, const std::vector<std::string>& extraEnv, int stdoutFd,
            const std::string& outputFile, int extraFd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (stdoutFd >= 0) {
    // The copy made by dup2 lacks close-on-exec, so a pipe end opened with O_CLOEXEC survives as
    // fd 1 while the original closes at exec. Standard error is discarded, which keeps it out of
    // captured output.
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  } else {
    // Must come before the dup2 to 2, which copies whatever fd 1 is by then. Appending keeps what
    // an earlier run wrote to the same file.
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  // Runs after the standard streams are set, so extraFd must not be 0, 1 or 2: those have been
  // replaced by now.
  if (extraFd >= 0) posix_spawn_file_actions_adddup2(&actions, extraFd, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's pid. Kill and the timeout in RunCommand rely
  // on this when they signal -pid to reach the child's own children too.
  posix_spawnattr_setpgroup(&attributes, 0);
  std::vector<std::string> env = EnvironmentWith(extraEnv);
  auto args = testfiles::CStrings(argv);
  auto envp = testfiles::CStrings(env);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return pid;
}

// The ancestor of window that is a child of the root: the window manager's
// frame, or the window itself without one.
Window FrameOf(Display* display, Window window) {
  // For a client C in a frame F below the root, the first pass moves from C to F, and the second
  // finds the root as F's parent and returns F. A failed query gives 0.
  for (;;) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    if (parent == root || parent == 0) return window;
    window = parent;
  }
}

// openbox puts up _NET_SUPPORTING_WM_CHECK early in its start-up, and
// what reaches it during the rest of the start-up can lie unhandled until
// something else arrives: a window mapped then is never framed nor shown.
// It is ready once it answers a request in its event loop: the frame
// extents of an unmapped window of ours, asked for again and again (each
// asking also wakes it for whatever is waiting) until they are set.
bool WindowManagerAnswers(Display* display, Clock::time_point deadline) {
  const Window root = DefaultRootWindow(display);
  const Window probe = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  const Atom request = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
  const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
  bool answered = false;
  while (!answered && Clock::now() < deadline) {
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = probe;
    message.xclient.message_type = request;
    message.xclient.format = 32;
    // The window manager holds SubstructureRedirect on the root window, so an event sent there
    // with these masks reaches it although the probe belongs to us.
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
    XFlush(display);
    std::this_thread::sleep_for(50ms);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // A property not set yet also returns Success, but with no items; only the full set of four
    // extents counts as an answer.
    if (XGetWindowProperty(display, probe, extents, 0, 4, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success &&
        items == 4)
      answered = true;
    if (data) XFree(data);
  }
  XDestroyWindow(display, probe);
  XSync(display, False);
  return answered;
}

}  // namespace

// --- Process ---

namespace {

// A variable set to the empty string counts as unset and gives the fallback.
std::string FromEnvironment(const char* name, const char* otherwise) {
  const char* value = std::getenv(name);
  return value && *value ? value : otherwise;
}

}  // namespace

std::string TestedStub(const char* built) { return FromEnvironment("SELFBUILD_TEST_STUB", built); }
std::string TestedSlowCopy(const char* built) { return FromEnvironment("SELFBUILD_TEST_SLOW_COPY", built); }

std::vector<std::string> LibraryFiles(const std::string& namePattern) {
  const std::regex wanted(namePattern);
  // Paths are stored resolved, so a library found through several links or by both searches below
  // appears once, in sorted order.
  std::set<std::string> files;
  auto add = [&](const std::filesystem::path& path) {
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::canonical(path, ec);
    if (!ec) files.insert(file.string());
  };
  const CommandResult cache = RunCommand({"ldconfig", "-p"}, {});
  // For "libX11.so.6 (libc6,x86-64) => /lib/x86_64-linux-gnu/libX11.so.6", group 1 is the name and
  // group 2 the path. The heading line of the listing does not match and is passed over.
  const std::regex entry(R"(^\s*(\S+) \([^)]*\) => (\S+)$)");
  std::istringstream lines(cache.Output);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, entry) && std::regex_match(match[1].str(), wanted)) add(match[2].str());
  }
  // Looks in the multiarch folders directly as well, so libraries absent from the loader cache are
  // found, even when ldconfig gave no output. A folder that cannot be opened yields an empty range
  // through ec.
  for (const char* root : {"/lib", "/usr/lib"}) {
    std::error_code ec;
    for (const auto& dir : std::filesystem::directory_iterator(root, ec)) {
      if (!dir.is_directory(ec) || dir.path().filename().string().find("-linux-gnu") == std::string::npos) continue;
      for (const auto& file : std::filesystem::directory_iterator(dir.path(), ec))
        if (std::regex_match(file.path().filename().string(), wanted)) add(file.path());
    }
  }
  return {files.begin(), files.end()};
}

// The emulator setting is split at white space with no quoting: "qemu-aarch64 -L /sysroot" puts
// three arguments before argv. Unset, it leaves argv as it is.
std::vector<std::string> StubCommand(std::vector<std::string> argv) {
  std::istringstream words(FromEnvironment("SELFBUILD_TEST_EMULATOR", ""));
  std::vector<std::string> command;
  for (std::string word; words >> word;) command.push_back(word);
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

Process::Process(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                 const std::filesystem::path& outputFile)
    : pid(Spawn(argv, extraEnv, -1, outputFile.string())) {}

// The child must lead its own process group, since Kill signals -pid, and nothing else may wait
// for it from here on, or its exit status is lost to this object.
Process Process::Adopt(pid_t child) {
  Process process;
  process.pid = child;
  return process;
}

Process::~Process() { Kill(); }

// The source gives up its pid, so just one object ever waits for or kills the child.
Process::Process(Process&& other) noexcept : pid(other.pid), status(other.status) { other.pid = -1; }

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    // The child held so far is ended before its pid is overwritten; afterwards nothing could reach
    // or reap it.
    Kill();
    pid = other.pid;
    status = other.status;
    other.pid = -1;
  }
  return *this;
}

bool Process::Running() {
  // A child can be reaped once only, so its stored status answers later calls without another
  // waitpid.
  if (pid <= 0 || status) return false;
  int raw = 0;
  const pid_t got = ::waitpid(pid, &raw, WNOHANG);
  if (got == 0) return true;
  // Death by signal follows the shell's convention: SIGKILL gives 128 + 9 = 137. If waitpid itself
  // fails, raw is still 0 and the status becomes 128.
  status = got == pid && WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
  return false;
}

// An empty result means the child still runs after timeout, or that there never was one; the child
// is not ended here.
std::optional<int> Process::WaitForExit(Clock::duration timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Running()) {
    if (Clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
  return status;
}

void Process::Kill() {
  // Once the child is reaped its number may pass to another process, so no signal is sent then.
  if (!Running()) return;
  ::kill(-pid, SIGTERM);
  // Tests whether there is a status, not its value: exit status 0 counts as ended. The wait after
  // SIGKILL reaps the child.
  if (!WaitForExit(3s)) {
    ::kill(-pid, SIGKILL);
    WaitForExit(3s);
  }
}

// --- Commands ---

CommandResult RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                         Clock::duration timeout) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  const pid_t pid = Spawn(argv, extraEnv, fds[1], "");
  ::close(fds[1]);
  // With the parent's write end closed, read reports end of file once every process holding the
  // child's standard output has closed it.
  CommandResult result;
  if (pid <= 0) {
    ::close(fds[0]);
    return result;
  }
  const auto deadline = Clock::now() + timeout;
  char buffer[4096];
  bool timedOut = false;
  for (;;) {
    // Worked out anew each round, so timeout bounds the whole reading, not each wait. Less than a
    // millisecond left rounds to 0 and counts as timed out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    result.Output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  // Must precede the waitpid below, which blocks until the child ends.
  if (timedOut) ::kill(-pid, SIGKILL);
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  // A timeout or death by signal gives -1; output read until then is kept.
  result.ExitCode = !timedOut && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return result;
}

// --- TestDisplay ---

TestDisplay::TestDisplay(const std::vector<std::string>& serverOptions) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error = "pipe failed";
    return;
  }
  // -displayfd: Xvfb picks a free display number itself and tells it.
  std::vector<std::string> argv{"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"};
  argv.insert(argv.end(), serverOptions.begin(), serverOptions.end());
  const pid_t pid = Spawn(argv, {}, -1, "/dev/null", fds[1]);
  ::close(fds[1]);
  if (pid <= 0) {
    ::close(fds[0]);
    error = "cannot start Xvfb (install xvfb)";
    return;
  }
  // Adopted before the first wait, so the server is ended by the destructor even when a later step
  // returns early.
  server = Process::Adopt(pid);

  std::string digits;
  // One deadline covers the display number, openbox's announcement and its answer together.
  const auto deadline = Clock::now() + Patience;
  char c = 0;
  while (Clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    // The number ends at the newline, or at end of file if the server quits early: "99\n" leaves
    // "99".
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    digits += c;
  }
  ::close(fds[0]);
  if (digits.empty()) {
    error = "Xvfb did not report a display";
    return;
  }
  number = std::stoi(digits);

  windowManager = Process({"openbox", "--sm-disable"}, Env());
  if (!windowManager.Started()) {
    error = "cannot start openbox (install openbox)";
    return;
  }
  // Ready when the window manager has announced itself on the root window
  // and then answers.
  Display* display = XOpenDisplay(Name().c_str());
  if (!display) {
    error = "cannot open " + Name();
    return;
  }
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  while (Clock::now() < deadline && !ready) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type, &format,
                           &items, &after, &data) == Success &&
        items == 1)
      ready = true;
    if (data) XFree(data);
    if (!ready) std::this_thread::sleep_for(50ms);
  }
  if (ready && !WindowManagerAnswers(display, deadline)) {
    ready = false;
    error = "openbox came up but does not answer";
  }
  XCloseDisplay(display);
  if (!ready && error.empty()) error = "openbox did not come up";
  // Tried once up front, because a missing xdotool would otherwise look like windows that never
  // appear.
  if (ready && RunCommand({"xdotool", "version"}, Env()).ExitCode != 0) {
    ready = false;
    error = "cannot run xdotool (install xdotool)";
  }
}

TestDisplay::~TestDisplay() {
  // A stopped process does not act on SIGTERM until continued, so a paused window manager would
  // hold Kill up until it resorts to SIGKILL. The server goes last, as openbox is its client.
  ResumeWindowManager();
  windowManager.Kill();
  server.Kill();
}

Process TestDisplay::Launch(const std::filesystem::path& program, const std::filesystem::path& outputFile) const {
  return Process(StubCommand({program.string()}), Env(), outputFile);
}

// Success with nothing printed is an empty string, distinct from the nullopt of a failed command;
// Keys and Type depend on that.
std::optional<std::string> TestDisplay::Xdo(const std::vector<std::string>& args, Clock::duration timeout) const {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  CommandResult result = RunCommand(argv, Env(), timeout);
  if (result.ExitCode != 0) return std::nullopt;
  return result.Output;
}

namespace {
// "^name$", built by appending: GCC 12 warns wrongly about operator+ here.
std::string Anchored(const std::string& name) {
  std::string pattern("^");
  pattern.append(name);
  pattern.push_back('$');
  return pattern;
}

std::optional<std::string> FirstLine(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::string line;
  if (std::getline(in, line) && !line.empty()) return line;
  return std::nullopt;
}
}  // namespace

// Searches again and again rather than with xdotool's --sync: a search
// fails outright when a window goes away while it is being looked at.
std::optional<std::string> TestDisplay::WaitFor(const std::vector<std::string>& search) const {
  const auto deadline = Clock::now() + Patience;
  std::vector<std::string> args{"search", "--onlyvisible"};
  args.insert(args.end(), search.begin(), search.end());
  while (Clock::now() < deadline) {
    // When several windows match, the first one listed is taken.
    if (auto found = FirstLine(Xdo(args))) return found;
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

std::optional<std::string> TestDisplay::WaitForWindow(const std::string& nameRegex) const {
  return WaitFor({"--name", nameRegex});
}

std::optional<std::string> TestDisplay::WaitForClass(const std::string& instanceName) const {
  // xdotool treats the name as a regular expression and would accept a partial match; anchoring
  // keeps "box" from finding "inbox".
  return WaitFor({"--classname", Anchored(instanceName)});
}

bool TestDisplay::WaitUntilGone(const std::string& instanceName, const std::string& window) const {
  const auto deadline = Clock::now() + Patience;
  while (Clock::now() < deadline) {
    // A search that finds nothing exits with 1 and prints nothing.
    const CommandResult result =
        RunCommand({"xdotool", "search", "--onlyvisible", "--classname", Anchored(instanceName)}, Env());
    // Other failures, such as a timeout with -1, do not prove the window gone and lead to another
    // search.
    if (result.ExitCode == 1 && result.Output.empty()) return true;
    // With window given, others of the same class may remain. The added newlines make it match
    // whole lines: "123" is not found in "\n4123\n".
    if (!window.empty() && result.ExitCode == 0 && ("\n" + result.Output).find("\n" + window + "\n") == std::string::npos)
      return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Activation can fail for a moment on a loaded machine (the window manager
// still busy with the window that just closed): tried again for a while.
bool TestDisplay::Activate(const std::string& window) const {
  const auto deadline = Clock::now() + 5s;
  for (;;) {
    if (Xdo({"windowactivate", "--sync", window})) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
}

bool TestDisplay::Keys(const std::string& window, const std::vector<std::string>& keys) const {
  // No window is named to xdotool below, so the keys go to whichever window has the focus; it must
  // be activated first.
  if (!Activate(window)) return false;
  std::vector<std::string> args{"key", "--clearmodifiers", "--delay", "0"};
  args.insert(args.end(), keys.begin(), keys.end());
  return Xdo(args).has_value();
}

bool TestDisplay::Type(const std::string& window, const std::string& text) const {
  if (!Activate(window)) return false;
  return Xdo({"type", "--delay", "1", text}).has_value();
}

std::optional<std::vector<int>> TestDisplay::OuterRect(const std::string& window) const {
  Display* display = XOpenDisplay(Name().c_str());
  if (!display) return std::nullopt;
  std::optional<std::vector<int>> rect;
  const Window frame = FrameOf(display, static_cast<Window>(std::stoul(window)));
  XWindowAttributes a;
  // The frame is a child of the root, so x and y are screen positions. Width and height exclude
  // the border: 400 with a border of 1 gives 402.
  if (frame && XGetWindowAttributes(display, frame, &a))
    rect = std::vector<int>{a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
  XCloseDisplay(display);
  return rect;
}

void TestDisplay::PauseWindowManager() {
  // A stopped child still counts as running, because waitpid reports stops only when asked;
  // ResumeWindowManager therefore still finds it.
  if (windowManager.Running()) ::kill(windowManager.Pid(), SIGSTOP);
}

void TestDisplay::ResumeWindowManager() {
  // SIGCONT does nothing to a process that is not stopped, so this may be called without a pause
  // before it, as the destructor does.
  if (windowManager.Running()) ::kill(windowManager.Pid(), SIGCONT);
}

bool TestDisplay::Screenshot(const std::filesystem::path& png) const {
  return RunCommand({"import", "-window", "root", png.string()}, Env()).ExitCode == 0;
}

}  // namespace e2e
