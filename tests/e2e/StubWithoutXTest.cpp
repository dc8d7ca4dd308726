// The stub on a system view without the X and font libraries: a private mount
// namespace with /dev/null bound over their files, a running X server named in
// DISPLAY. Where a program linked with Xlib is stopped by the system loader,
// the stub must reach main, take its no-window path and rebuild with options.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "E2eSupport.h"
#include "RunProgram.h"
#include "TestFiles.h"

extern char** environ;

namespace e2e {
namespace {

namespace fs = std::filesystem;

struct HiddenRun {
  bool Refused = false;  // the namespace or a mount was refused
  std::string Why;
  int ExitCode = -1;
  std::string Output;
};

// Runs argv (standard input /dev/null, output and errors captured) in a mount
// namespace of its own where each of hidden reads as an empty file.
HiddenRun RunWithHidden(const std::vector<std::string>& hidden, std::vector<std::string> argv,
                        const std::vector<std::string>& extraEnv, const fs::path& log) {
  HiddenRun run;
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return run;
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
  envStrings.insert(envStrings.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> args = testfiles::CStrings(argv);
  std::vector<char*> env = testfiles::CStrings(envStrings);

  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child: only async-signal-safe calls from here on. A failure is
    // reported through the pipe as a step name and errno.
    auto fail = [&](const char* step) {
      const int error = errno;
      [[maybe_unused]] ssize_t n = ::write(report[1], step, std::strlen(step) + 1);
      n = ::write(report[1], &error, sizeof error);
      ::_exit(120);
    };
    ::setpgid(0, 0);
    if (::unshare(CLONE_NEWNS) != 0) fail("unshare");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("mount --make-rprivate /");
    for (const auto& file : hidden)
      if (::mount("/dev/null", file.c_str(), nullptr, MS_BIND, nullptr) != 0) fail("mount --bind");
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) fail("open");
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execve(args[0], args.data(), env.data());
    fail("execve");
  }
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return run;
  }
  Process child = Process::Adopt(pid);
  char message[256] = {};
  const ssize_t got = ::read(report[0], message, sizeof message - 1);
  ::close(report[0]);
  const auto status = child.WaitForExit(Patience);
  if (got > 0) {
    const std::size_t stepLength = std::strlen(message);
    int error = 0;
    if (static_cast<std::size_t>(got) >= stepLength + 1 + sizeof error)
      std::memcpy(&error, message + stepLength + 1, sizeof error);
    run.Refused = true;
    run.Why = std::string(message) + ": " + std::strerror(error);
    return run;
  }
  run.ExitCode = status.value_or(-1);
  const testfiles::Bytes bytes = testfiles::ReadFile(log);
  run.Output.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return run;
}

class StubWithoutXTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/sbnox-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    Dir = name;
    ASSERT_TRUE(display.Ready()) << display.Error();
    fs::create_directory(OutDir());
    Original = testfiles::Pattern(50'000, 5);
    testfiles::WriteFile(Dir / "in.bin", Original);
    const CommandResult made =
        RunCommand({SELFBUILD_MAKE, (Dir / "in.bin").string(), "-o", SelfPath().string(), "--stub",
                    TestedStub(SELFBUILD_STUB), "--pieces", "2", "--target-dir", OutDir().string(), "--auto-build"},
                   {}, 60s);
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
  fs::path SelfPath() const { return Dir / "pack.run"; }
  fs::path OutDir() const { return Dir / "out"; }

  HiddenRun Run(const std::vector<std::string>& hidden, const std::vector<std::string>& argv) {
    return RunWithHidden(hidden, argv, display.Env(), Dir / "run.log");
  }

  TestDisplay display;
  fs::path Dir;
  testfiles::Bytes Original;
};

constexpr const char* LoaderFailure = "error while loading shared libraries";
constexpr const char* EveryXLibrary = R"(lib(X|xcb|fontconfig|freetype).*\.so.*)";

TEST_F(StubWithoutXTest, StartsWhereNoXLibraryIsInstalled) {
  const auto hidden = LibraryFiles(EveryXLibrary);
  ASSERT_FALSE(hidden.empty()) << "no X library in the loader cache";
  // A program linked with Xlib, in the same view: the loader stops it.
  const HiddenRun linked = Run(hidden, {"/usr/bin/xwininfo", "-root"});
  if (linked.Refused) GTEST_SKIP() << "no private mount namespace here (" << linked.Why << ")";
  EXPECT_EQ(linked.ExitCode, 127) << linked.Output;
  EXPECT_NE(linked.Output.find(LoaderFailure), std::string::npos) << linked.Output;

  const HiddenRun stub = Run(hidden, StubCommand({SelfPath().string()}));
  ASSERT_FALSE(stub.Refused) << stub.Why;
  EXPECT_EQ(stub.ExitCode, 1) << stub.Output;
  EXPECT_EQ(stub.Output.find(LoaderFailure), std::string::npos) << stub.Output;
  // Neither window nor terminal (standard input is /dev/null): it says how
  // to rebuild with options. The header's automatic build does not start.
  EXPECT_NE(stub.Output.find("no display"), std::string::npos) << stub.Output;
  EXPECT_TRUE(fs::is_empty(OutDir()));
}

TEST_F(StubWithoutXTest, RebuildsWithOptionsWhereNoXLibraryIsInstalled) {
  const HiddenRun stub =
      Run(LibraryFiles(EveryXLibrary), StubCommand({SelfPath().string(), "-o", OutDir().string()}));
  if (stub.Refused) GTEST_SKIP() << "no private mount namespace here (" << stub.Why << ")";
  EXPECT_EQ(stub.ExitCode, 0) << stub.Output;
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(OutDir() / "in.bin"), Original)) << stub.Output;
}

// One library missing while the others load: the ones loaded are given back
// and the stub still takes its no-window path instead of crashing into the
// missing functions.
TEST_F(StubWithoutXTest, OneMissingLibraryIsEnough) {
  for (const char* pattern : {R"(libXinerama\.so\.1)", R"(libX11\.so\.6)", R"(libfontconfig\.so\.1)"}) {
    SCOPED_TRACE(pattern);
    const auto hidden = LibraryFiles(pattern);
    ASSERT_FALSE(hidden.empty());
    const HiddenRun stub = Run(hidden, StubCommand({SelfPath().string()}));
    if (stub.Refused) GTEST_SKIP() << "no private mount namespace here (" << stub.Why << ")";
    EXPECT_EQ(stub.ExitCode, 1) << stub.Output;
    EXPECT_EQ(stub.Output.find(LoaderFailure), std::string::npos) << stub.Output;
  }
}

}  // namespace
}  // namespace e2e
