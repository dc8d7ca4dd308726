// The stub on an older system: a Debian root with an older glibc (made once
// per machine by MakeDebianRoot.sh), entered with chroot from a mount
// namespace of the run's own, into which /proc, /dev and the X socket folder
// are bound (the mounts go with the namespace, whatever way the run ends).
// There the stub has that system's C library and its own X and font
// libraries only; sets made here by the built tools rebuild byte for byte
// with options, through the terminal dialogue and in a window.
#include <fcntl.h>
#include <gnu/libc-version.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "E2eSupport.h"
#include "RunProgram.h"
#include "Terminal.h"
#include "TestFiles.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using testfiles::Bytes;

// The root, made or found once for all tests; empty with Why when there is
// none.
struct OlderRoot {
  fs::path Path;
  std::string Why;
  bool Skip = false;
};

const OlderRoot& Root() {
  static const OlderRoot root = [] {
    OlderRoot r;
    if (::geteuid() != 0) {
      r.Skip = true;
      r.Why = "entering a root with chroot needs root";
      return r;
    }
    const std::string script = std::string("bash '") + SELFBUILD_MAKE_ROOT + "' " + SELFBUILD_DEBIAN_SUITE + " " +
                               SELFBUILD_DEBIAN_ARCH + " 2>&1";
    const CommandResult made = RunCommand({"sh", "-c", script}, {}, 15min);
    std::string last = made.Output;
    while (!last.empty() && last.back() == '\n') last.pop_back();
    last = last.substr(last.find_last_of('\n') + 1);
    if (made.ExitCode != 0 || !fs::is_directory(last)) {
      r.Why = "no " SELFBUILD_DEBIAN_SUITE " root: " + made.Output;
      return r;
    }
    r.Path = last;
    return r;
  }();
  return root;
}

// The environment of a program in the root: none of the host's.
std::vector<std::string> RootEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env{"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/root",
                               "LANG=C.UTF-8", "TERM=xterm"};
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// What a child does, between fork and exec, to run inside the root: only
// system calls and prepared paths, no allocation. A step that fails is
// reported through the ChildReport, and the child ends.
class Entry {
 public:
  explicit Entry(const fs::path& root)
      : RootPath(root.string()),
        ProcPath((root / "proc").string()),
        DevPath((root / "dev").string()),
        XSocketsPath((root / "tmp/.X11-unix").string()),
        ShareXSockets(fs::is_directory("/tmp/.X11-unix")) {
    fs::create_directories(XSocketsPath);
  }

  // In the child: into the root.
  void Enter(testfiles::ChildReport& report) const {
    if (::unshare(CLONE_NEWNS) != 0) report.Fail("unshare");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) report.Fail("mount --make-rprivate /");
    if (::mount("/proc", ProcPath.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) report.Fail("mount --rbind /proc");
    if (::mount("/dev", DevPath.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) report.Fail("mount --rbind /dev");
    if (ShareXSockets && ::mount("/tmp/.X11-unix", XSocketsPath.c_str(), nullptr, MS_BIND, nullptr) != 0)
      report.Fail("mount --bind /tmp/.X11-unix");
    if (::chroot(RootPath.c_str()) != 0) report.Fail("chroot");
    if (::chdir("/") != 0) report.Fail("chdir");
  }

 private:
  std::string RootPath, ProcPath, DevPath, XSocketsPath;
  bool ShareXSockets;
};

// A program started in the root with standard input /dev/null and its
// output in a file; Refused says why it could not start.
struct Started {
  Process Child;
  std::string Refused;
};

Started StartInRoot(const fs::path& root, std::vector<std::string> argv, const std::vector<std::string>& env,
                    const fs::path& log) {
  const Entry entry(root);
  std::vector<std::string> environment = RootEnvironment(env);
  auto args = testfiles::CStrings(argv);
  auto envp = testfiles::CStrings(environment);
  testfiles::ChildReport report;
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    entry.Enter(report);
    ::execve(args[0], args.data(), envp.data());
    report.Fail("execve");
  }
  ::close(in);
  ::close(out);
  Started started;
  if (pid < 0) {
    started.Refused = std::string("fork: ") + std::strerror(errno);
    return started;
  }
  started.Child = Process::Adopt(pid);
  started.Refused = report.Refusal();
  return started;
}

std::string ReadText(const fs::path& file) {
  const Bytes bytes = testfiles::ReadFile(file);
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Runs a program in the root to its end; its exit status (-1 when it hung)
// and output.
struct Finished {
  int Status = -1;
  std::string Output;
  std::string Refused;
};

Finished RunInRoot(const fs::path& root, const std::vector<std::string>& argv, const fs::path& log) {
  Started started = StartInRoot(root, argv, {}, log);
  Finished finished;
  finished.Refused = started.Refused;
  finished.Status = started.Child.WaitForExit(60s).value_or(-1);
  finished.Output = ReadText(log);
  return finished;
}

// A program in the root on the far side of a pseudo terminal: its output
// read as it comes, answers typed.
std::unique_ptr<testfiles::Terminal> TerminalInRoot(const fs::path& root, const std::vector<std::string>& argv) {
  const Entry entry(root);
  return std::make_unique<testfiles::Terminal>(argv, RootEnvironment({}),
                                               [&entry](testfiles::ChildReport& report) { entry.Enter(report); });
}

// A folder per test inside the root (short: the header's Build To holds 80
// bytes), known by two names: Host() here, Inside() in the root.
class OlderSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Root().Skip) GTEST_SKIP() << Root().Why;
    ASSERT_FALSE(Root().Path.empty()) << Root().Why;
    std::string pattern = (Root().Path / "tmp/sbold-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    host = pattern;
    inside = fs::path("/tmp") / host.filename();
    fs::create_directory(host / "out");
  }
  void TearDown() override {
    if (!host.empty()) {
      std::error_code ec;
      fs::remove_all(host, ec);
    }
  }

  const fs::path& Host() const { return host; }
  const fs::path& Inside() const { return inside; }
  fs::path SelfInside() const { return inside / "Old.run"; }
  fs::path OutputHost() const { return host / "out/old.bin"; }

  // Old.run and its pieces, made here with the built tools from size bytes,
  // Build To naming the out folder as the root sees it.
  void Make(std::size_t size, const std::vector<std::string>& more = {}) {
    original = testfiles::Pattern(size, 11);
    testfiles::WriteFile(host / "old.bin", original);
    std::vector<std::string> argv{SELFBUILD_MAKE, (host / "old.bin").string(), "-o", (host / "Old.run").string(),
                                  "--stub",       SELFBUILD_STUB,              "--pieces", "3",
                                  "--title",      "Old System",                "--target-dir", (inside / "out").string()};
    argv.insert(argv.end(), more.begin(), more.end());
    const CommandResult made = RunCommand(argv, {}, 60s);
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
  }
  Finished Run(const std::vector<std::string>& argv) { return RunInRoot(Root().Path, argv, host / "run.log"); }
  // A file of the build copied into the test's folder; its path inside.
  fs::path CopyIn(const fs::path& file) {
    fs::copy_file(file, host / file.filename(), fs::copy_options::overwrite_existing);
    return inside / file.filename();
  }

  Bytes original;

 private:
  fs::path host, inside;
};

// "2.31" of "glibc 2.31".
std::string GlibcVersionIn(const std::string& getconf) {
  std::string version = getconf.substr(getconf.find(' ') + 1);
  while (!version.empty() && (version.back() == '\n' || version.back() == '\r')) version.pop_back();
  return version;
}

bool OlderThan(const std::string& a, const std::string& b) {
  int aMajor = 0, aMinor = 0, bMajor = 0, bMinor = 0;
  std::sscanf(a.c_str(), "%d.%d", &aMajor, &aMinor);
  std::sscanf(b.c_str(), "%d.%d", &bMajor, &bMinor);
  return aMajor < bMajor || (aMajor == bMajor && aMinor < bMinor);
}

// The root is what it must be for the tests to mean anything: a C library
// from before 2.34, when dlopen and the pthread functions were still in
// libdl and libpthread and the start-up was the old one.
TEST_F(OlderSystemTest, RootHasAnOlderCLibrary) {
  const Finished getconf = Run({"/usr/bin/getconf", "GNU_LIBC_VERSION"});
  ASSERT_EQ(getconf.Refused, "");
  ASSERT_EQ(getconf.Status, 0) << getconf.Output;
  const std::string version = GlibcVersionIn(getconf.Output);
  std::cout << "glibc in the root: " << version << ", here: " << gnu_get_libc_version() << "\n";
  EXPECT_TRUE(OlderThan(version, "2.34")) << version;
}

// Every replaced function, called and checked there; the constructors run
// before main and the destructors once at exit. The same program linked
// without the baseline is stopped by that system's loader.
TEST_F(OlderSystemTest, ReplacedFunctionsWorkThere) {
  const fs::path probe = CopyIn(SELFBUILD_PROBE);
  fs::create_directory(Host() / "probe");
  const Finished run = Run({probe.string(), (Inside() / "probe").string()});
  ASSERT_EQ(run.Refused, "");
  EXPECT_EQ(run.Status, 0) << run.Output;
  EXPECT_NE(run.Output.find("\n0 failed\n"), std::string::npos) << run.Output;
  std::size_t destructors = 0;
  for (std::size_t at = run.Output.find("destructor ran"); at != std::string::npos;
       at = run.Output.find("destructor ran", at + 1))
    ++destructors;
  EXPECT_EQ(destructors, 1u) << run.Output;

  const fs::path unpinned = CopyIn(SELFBUILD_PROBE_UNPINNED);
  const Finished stopped = Run({unpinned.string(), (Inside() / "probe").string()});
  ASSERT_EQ(stopped.Refused, "");
  EXPECT_EQ(stopped.Status, 1) << stopped.Output;
  EXPECT_NE(stopped.Output.find("version `GLIBC_2."), std::string::npos) << stopped.Output;
}

TEST_F(OlderSystemTest, OptionsRebuildAndCheck) {
  Make(700'000);
  const std::string self = SelfInside().string();
  const Finished info = Run({self, "--info"});
  ASSERT_EQ(info.Refused, "");
  EXPECT_EQ(info.Status, 0) << info.Output;
  EXPECT_NE(info.Output.find("Old System"), std::string::npos) << info.Output;

  const Finished check = Run({self, "--check"});
  EXPECT_EQ(check.Status, 0) << check.Output;
  EXPECT_FALSE(fs::exists(OutputHost()));

  const Finished rebuilt = Run({self, "-o", (Inside() / "out").string()});
  EXPECT_EQ(rebuilt.Status, 0) << rebuilt.Output;
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(OutputHost()), original));

  // --check reads the pieces: with one gone it says so.
  fs::remove(testfiles::PiecePath(Host() / "Old.run", 2));
  const Finished missing = Run({self, "--check"});
  EXPECT_EQ(missing.Status, 3) << missing.Output;
}

// The checksums, where the stub computes them itself: the root has no
// libcrypto.
TEST_F(OlderSystemTest, ChecksumsAreChecked) {
  const std::string stub = ReadText(SELFBUILD_STUB);
  if (stub.find("libcrypto.so") != std::string::npos)
    GTEST_SKIP() << "this stub checks checksums with libcrypto, which the root does not have";
  Make(700'000, {"--checksums"});
  const Finished check = Run({SelfInside().string(), "--check"});
  EXPECT_EQ(check.Status, 0) << check.Output;
  const Finished rebuilt = Run({SelfInside().string(), "-o", (Inside() / "out").string()});
  EXPECT_EQ(rebuilt.Status, 0) << rebuilt.Output;
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(OutputHost()), original));
}

TEST_F(OlderSystemTest, TerminalDialogueRebuilds) {
  Make(700'000);
  const auto run = TerminalInRoot(Root().Path, {SelfInside().string()});
  ASSERT_EQ(run->Refused(), "");
  ASSERT_TRUE(run->Converse({{"Old System"},
                             {"Build To [" + (Inside() / "out").string() + "]: ", testfiles::Line("")},
                             {"Delete After Build [y/N]: ", testfiles::Line("")},
                             {"File Restored"}}));
  EXPECT_EQ(run->Finish(), 0) << run->Transcript();
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(OutputHost()), original));
}

// The window, on an X server here reached through the shared socket folder,
// drawn with the root's own X and font libraries.
TEST_F(OlderSystemTest, WindowRebuildsAutomatically) {
  TestDisplay display;
  ASSERT_TRUE(display.Ready()) << display.Error();
  Make(700'000, {"--auto-build"});
  Started app = StartInRoot(Root().Path, {SelfInside().string()}, display.Env(), Host() / "window.log");
  ASSERT_EQ(app.Refused, "");
  const auto main = display.WaitForWindow("^Old System$");
  ASSERT_TRUE(main) << "no window; stub output: " << ReadText(Host() / "window.log");
  const auto box = display.WaitForClass(MessageBoxClass);  // File Restored
  ASSERT_TRUE(box) << "no message box; stub output: " << ReadText(Host() / "window.log");
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(OutputHost()), original));

  // The X library it drew with is the root's.
  const std::string maps = ReadText("/proc/" + std::to_string(app.Child.Pid()) + "/maps");
  EXPECT_NE(maps.find((Root().Path / "usr/lib").string()), std::string::npos) << maps;
  EXPECT_NE(maps.find("libX11.so.6"), std::string::npos) << maps;
  std::istringstream lines(maps);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("libX11.so") != std::string::npos) {
      EXPECT_NE(line.find(Root().Path.string()), std::string::npos) << line;
    }
  }

  ASSERT_TRUE(display.Keys(*box, {"Return"}));
  ASSERT_TRUE(display.WaitUntilGone(MessageBoxClass));
  ASSERT_TRUE(display.Keys(*main, {"alt+e"}));
  const auto status = app.Child.WaitForExit(Patience);
  ASSERT_TRUE(status) << "the stub did not end";
  EXPECT_EQ(*status, 0) << ReadText(Host() / "window.log");
}

}  // namespace
}  // namespace e2e
