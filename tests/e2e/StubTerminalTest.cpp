// The Linux stub without a window: its dialogue driven through a pseudo
// terminal, its options with and without a display, and both on a system view
// where the X and font libraries are missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "E2eSupport.h"
#include "RunProgram.h"
#include "Terminal.h"
#include "TestFiles.h"

extern char** environ;

namespace e2e {
namespace {

namespace fs = std::filesystem;
using testfiles::Bytes;

// How a run ended: its exit status, 128 + the signal that ended it (as
// shells report it), or Hung when it had to be killed.
constexpr int Hung = -1;
constexpr int KilledByInterrupt = 128 + SIGINT;

int StatusOf(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

// The test's environment without DISPLAY, with extra ("NAME=VALUE") added.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = name == "DISPLAY";
    for (const auto& x : extra)
      if (x.substr(0, x.find('=')) == name) replaced = true;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Every X, xcb, fontconfig and FreeType library.
std::vector<std::string> XLibraryFiles() {
  return LibraryFiles(R"(lib(X|xcb|fontconfig|freetype).*\.so.*)");
}

// The libcrypto libraries.
std::vector<std::string> LibcryptoFiles() { return LibraryFiles(R"(libcrypto\.so.*)"); }

struct SessionSetup {
  std::vector<std::string> Argv;
  std::vector<std::string> Env;     // added to the test's own, which loses DISPLAY
  std::vector<std::string> Hidden;  // files that read as empty in the stub's own mount namespace
};

using testfiles::Conversation;
using testfiles::CtrlC;
using testfiles::CtrlD;
using testfiles::Line;
using TerminalSession = testfiles::Terminal;

// The stub (behind the emulator, when there is one) in a terminal, with the
// test's environment less DISPLAY plus setup.Env, and setup.Hidden reading as
// empty files in a mount namespace of its own.
std::unique_ptr<TerminalSession> StartTerminal(SessionSetup setup) {
  const std::vector<std::string>& hidden = setup.Hidden;
  auto hide = [&hidden](testfiles::ChildReport& report) {
    if (hidden.empty()) return;
    if (::unshare(CLONE_NEWNS) != 0) report.Fail("unshare");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) report.Fail("mount --make-rprivate /");
    for (const auto& file : hidden)
      if (::mount("/dev/null", file.c_str(), nullptr, MS_BIND, nullptr) != 0) report.Fail("mount --bind");
  };
  return std::make_unique<TerminalSession>(StubCommand(std::move(setup.Argv)), ChildEnvironment(setup.Env), hide);
}

// A run with standard input from /dev/null and both outputs in pipes: no
// terminal anywhere.
struct PlainRun {
  int Status = Hung;
  std::string Out;
  std::string Err;
};

PlainRun RunWithoutTerminal(std::vector<std::string> argv, const std::vector<std::string>& extraEnv) {
  PlainRun run;
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  if (::pipe2(err, O_CLOEXEC) != 0) return run;
  std::vector<std::string> env = ChildEnvironment(extraEnv);
  argv = StubCommand(std::move(argv));
  auto args = testfiles::CStrings(argv);
  auto envp = testfiles::CStrings(env);
  const pid_t child = ::fork();
  if (child == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::setsid();  // no controlling terminal either
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  const auto deadline = Clock::now() + Patience;
  bool outOpen = true, errOpen = true;
  while ((outOpen || errOpen) && Clock::now() < deadline) {
    pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
    if (::poll(fds, 2, 100) <= 0) continue;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got <= 0) (i == 0 ? outOpen : errOpen) = false;
      else (i == 0 ? run.Out : run.Err).append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(out[0]);
  ::close(err[0]);
  if (outOpen || errOpen) ::kill(child, SIGKILL);
  int raw = 0;
  ::waitpid(child, &raw, 0);
  run.Status = outOpen || errOpen ? Hung : StatusOf(raw);
  return run;
}

// A folder of its own per test (short, so that paths fit the header's
// 80-byte Build To), with a self-build file made by the real tools.
class StubTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/sbterm-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    Dir = name;
    fs::create_directory(OutDir());
  }
  void TearDown() override {
    for (const auto& at : Mounts) ::umount2(at.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }

  fs::path SelfPath() const { return Dir / "Photos.run"; }
  fs::path PiecePath(int n) const { return testfiles::PiecePath(SelfPath(), n); }
  fs::path OutDir() const { return Dir / "out"; }
  fs::path Output() const { return OutDir() / "photos.zip"; }

  // Photos.run and its piece files from size bytes cut into pieces of
  // pieceSize, Build To naming targetDir, with further selfbuild-make options.
  void Make(std::size_t size, std::size_t pieceSize, const fs::path& targetDir,
            const std::vector<std::string>& more = {}) {
    Original = testfiles::Pattern(size, 7);
    testfiles::WriteFile(Dir / "original.bin", Original);
    MakeFrom(Dir / "original.bin", pieceSize, targetDir, more);
  }
  void MakeFrom(const fs::path& original, std::size_t pieceSize, const fs::path& targetDir,
                const std::vector<std::string>& more) {
    std::vector<std::string> argv{SELFBUILD_MAKE,   original.string(), "-o",         SelfPath().string(),
                                  "--stub",         TestedStub(SELFBUILD_STUB),      "--file-name",
                                  "photos.zip",     "--piece-size",    std::to_string(pieceSize),
                                  "--title",        "Holiday Photos",  "--info",     "212 pictures",
                                  "--target-dir",   targetDir.string()};
    argv.insert(argv.end(), more.begin(), more.end());
    const CommandResult made = RunCommand(argv, {}, 60s);
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
  }

  // The self-build file run with no arguments in a terminal.
  std::unique_ptr<TerminalSession> Start(const std::vector<std::string>& env = {}) {
    return StartTerminal({{SelfPath().string()}, env, {}});
  }

  // Mounts a small tmpfs; false when this process may not mount.
  bool MountTmpfs(const fs::path& at, const char* options) {
    fs::create_directories(at);
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options) != 0) return false;
    Mounts.push_back(at);
    return true;
  }

  fs::path Dir;
  Bytes Original;
  std::vector<fs::path> Mounts;
};

const std::string Restored = "File Restored";
const std::string Error30 = "Unable To Build File - Error Num 30";
const std::string Terminated = "Restore terminated by user";
const std::string DeletePrompt = "Delete After Build [y/N]: ";
const std::string CreateQuestion = "Target directory not found - Do you want to build it? [Y/n] ";
std::string LocatePrompt(const std::string& piece) { return piece + " was not found. Where is it? (Enter alone cancels): "; }
std::string ReplaceQuestion(const fs::path& dir) {
  return "photos.zip already exists in " + dir.string() + ". Replace it? [y/N] ";
}

std::string BuildToPrompt(const fs::path& dir) { return "Build To [" + dir.string() + "]: "; }

// ---- The dialogue ------------------------------------------------------------

// The dialogue says what it rebuilds before it asks, and at the end where
// the file is, in full.
TEST_F(StubTerminalTest, DefaultsRebuildIntoTheHeadersFolder) {
  Make(3'000'000, 1'000'000, OutDir());
  auto run = Start();
  ASSERT_TRUE(run->Converse({{"Holiday Photos"},
                             {"212 pictures"},
                             {"Rebuilds photos.zip (2.9 MiB) from this file and its pieces."},
                             {BuildToPrompt(OutDir()), Line("")},
                             {DeletePrompt, Line("")},
                             {"Rebuilt " + Output().string() + " (2.9 MiB)\r\n"},
                             {Restored}}));
  EXPECT_EQ(run->Finish(), 0) << run->Transcript();
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Output()), Original));
  EXPECT_TRUE(fs::exists(PiecePath(1)) && fs::exists(PiecePath(2)));
}

// "~" and "~/..." at the folder prompt are in the home folder, as the shell
// takes them; a missing folder there is asked about and made.
struct HomeCase {
  const char* Name;
  const char* Answer;
  const char* Folder;  // under the home folder
  bool Missing;
};
void PrintTo(const HomeCase& c, std::ostream* os) { *os << c.Name; }

class HomeFolderTest : public StubTerminalTest, public ::testing::WithParamInterface<HomeCase> {};

TEST_P(HomeFolderTest, TildeIsTheHomeFolder) {
  const HomeCase& c = GetParam();
  const fs::path home = Dir / "home";
  fs::create_directory(home);
  Make(300'000, 100'000, OutDir());
  auto run = Start({"HOME=" + home.string()});
  ASSERT_TRUE(run->Converse({{BuildToPrompt(OutDir()), Line(c.Answer)},
                             {DeletePrompt, Line("")}}));
  if (c.Missing) {
    ASSERT_TRUE(run->WaitFor(CreateQuestion)) << run->Transcript();
    run->Type("y");
  }
  const fs::path output = home / c.Folder / "photos.zip";
  ASSERT_TRUE(run->Converse({{"Rebuilt " + output.lexically_normal().string() + " (293 KiB)"},
                             {Restored}}));
  EXPECT_EQ(run->Finish(), 0) << run->Transcript();
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(output), Original));
  EXPECT_FALSE(fs::exists(Dir / "~")) << "a folder named ~ was made";
}

INSTANTIATE_TEST_SUITE_P(Answers, HomeFolderTest,
                         ::testing::Values(HomeCase{"Alone", "~", "", false},
                                           HomeCase{"WithSlash", "~/", "", false},
                                           HomeCase{"FolderBelow", "~/restored/photos", "restored/photos", true}),
                         [](const ::testing::TestParamInfo<HomeCase>& p) { return std::string(p.param.Name); });

TEST_F(StubTerminalTest, MissingFolderIsCreatedAfterYes) {
  const fs::path wanted = Dir / "new" / "deeper";
  Make(300'000, 100'000, wanted);
  auto run = Start();
  ASSERT_TRUE(run->Converse({{BuildToPrompt(wanted), Line("")},
                             {DeletePrompt, Line("")},
                             {CreateQuestion, Line("y")},
                             {Restored}}));
  EXPECT_EQ(run->Finish(), 0) << run->Transcript();
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(wanted / "photos.zip"), Original));
}

// The end of the input (Ctrl-D) at any prompt or question cancels: no
// folder is made, nothing is rebuilt, no piece is deleted.
TEST_F(StubTerminalTest, EndOfInputAtAnyPromptCancels) {
  const fs::path missing = Dir / "new";
  struct Case {
    const char* Name;
    Conversation Answers;  // Enter at the prompts before, then the end of the input
  };
  Make(300'000, 100'000, missing);
  const auto before = testfiles::SnapshotTree(Dir);
  const Case cases[] = {
      {"AtBuildTo", {{BuildToPrompt(missing), CtrlD}}},
      {"AtDeleteAfterBuild", {{BuildToPrompt(missing), Line("")}, {DeletePrompt, CtrlD}}},
      {"AtTheFolderQuestion",
       {{BuildToPrompt(missing), Line("")}, {DeletePrompt, Line("")}, {CreateQuestion, CtrlD}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto run = Start();
    ASSERT_TRUE(run->Converse(c.Answers));
    run->Finish();
    EXPECT_EQ(run->Transcript().find(Restored), std::string::npos) << run->Transcript();
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(testfiles::SnapshotTree(Dir), before);
  }
}

// An answer that is neither yes nor no is asked again, not taken as No.
TEST_F(StubTerminalTest, AnAnswerNeitherYesNorNoIsAskedAgain) {
  const fs::path wanted = Dir / "new";
  Make(300'000, 100'000, wanted);
  auto run = Start();
  ASSERT_TRUE(run->Converse({{BuildToPrompt(wanted), Line("")},
                             {DeletePrompt, Line("maybe")},
                             {"Please answer y or n: ", Line("")},
                             {CreateQuestion, Line("sure")},
                             {"Please answer y or n: ", Line("yes")},
                             {Restored}}));
  EXPECT_EQ(run->Finish(), 0) << run->Transcript();
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(wanted / "photos.zip"), Original));
}

// Declining sends the user back to the Build To box; the folder named
// there next is used, and the declined one is never made.
TEST_F(StubTerminalTest, MissingFolderDeclinedAsksForTheFolderAgain) {
  const fs::path declined = Dir / "new" / "deeper";
  Make(300'000, 100'000, declined);
  auto run = Start();
  ASSERT_TRUE(run->Converse({{BuildToPrompt(declined), Line("")},
                             {DeletePrompt, Line("")},
                             {CreateQuestion, Line("n")},
                             {BuildToPrompt(declined), Line(OutDir().string())},
                             {DeletePrompt, Line("")},
                             {Restored}}));
  EXPECT_EQ(run->Finish(), 0) << run->Transcript();
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Output()), Original));
  EXPECT_FALSE(fs::exists(Dir / "new"));
}

TEST_F(StubTerminalTest, MissingPieceAnsweredWithItsNewPath) {
  Make(300'000, 100'000, OutDir());
  fs::create_directory(Dir / "moved");
  const fs::path moved = Dir / "moved" / "Photos.002";
  fs::rename(PiecePath(2), moved);
  auto run = Start();
  ASSERT_TRUE(run->Converse({{BuildToPrompt(OutDir()), Line("")},
                             {DeletePrompt, Line("")},
                             {PiecePath(2).string()},  // the dialog shows where the piece was looked for
                             {LocatePrompt("Photos.002"), Line(moved.string())},
                             {Restored}}));
  EXPECT_EQ(run->Finish(), 0) << run->Transcript();
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Output()), Original));
}

// Every piece is looked for before anything is written: a missing one is
// asked for first, a path that names no file is asked again, and the piece
// is named when the question is cancelled.
TEST_F(StubTerminalTest, MissingPieceCancelledLeavesAnEarlierFileAlone) {
  Make(300'000, 100'000, OutDir());
  fs::remove(PiecePath(2));
  const Bytes earlier = testfiles::ToBytes("the file that was here before");
  testfiles::WriteFile(Output(), earlier);
  auto run = Start();
  ASSERT_TRUE(run->Converse({{BuildToPrompt(OutDir()), Line("")},
                             {DeletePrompt, Line("")},
                             {ReplaceQuestion(OutDir()), Line("y")},
                             {LocatePrompt("Photos.002"), Line((Dir / "nowhere").string())},
                             {"There is no file at that path. Where is Photos.002? (Enter alone cancels): ", Line("")},
                             {"Photos.002 is missing, so the file cannot be rebuilt.\r\n"
                              "Nothing was written under the name photos.zip."}}));
  EXPECT_EQ(run->Finish(), 1) << run->Transcript();
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Output()), earlier));
  EXPECT_TRUE(testfiles::TemporaryOutputs(Output()).empty());
  EXPECT_TRUE(fs::exists(PiecePath(1)));
}

TEST_F(StubTerminalTest, AutomaticBuildStartsWithoutQuestions) {
  Make(300'000, 100'000, OutDir(), {"--auto-build"});
  auto run = Start();
  ASSERT_TRUE(run->WaitFor(Restored)) << run->Transcript();
  EXPECT_EQ(run->Finish(), 0) << run->Transcript();
  EXPECT_EQ(run->Transcript().find("Build To ["), std::string::npos) << run->Transcript();
  EXPECT_EQ(run->Transcript().find("[y/N]"), std::string::npos) << run->Transcript();
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Output()), Original));
}

// An automatic build asks before it replaces a file too, No being the
// default; No sends the user back to the Build To box, and the file stays
// until Yes.
TEST_F(StubTerminalTest, AutomaticBuildAsksBeforeReplacingAFile) {
  Make(300'000, 100'000, OutDir(), {"--auto-build"});
  const Bytes earlier = testfiles::ToBytes("the file that was here before");
  testfiles::WriteFile(Output(), earlier);
  auto run = Start();
  ASSERT_TRUE(run->Converse({{ReplaceQuestion(OutDir()), Line("")},
                             {BuildToPrompt(OutDir()), Line("")},
                             {DeletePrompt, Line("")}}));
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Output()), earlier));
  ASSERT_TRUE(run->Converse({{ReplaceQuestion(OutDir()), Line("y")}, {Restored}}));
  EXPECT_EQ(run->Finish(), 0) << run->Transcript();
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Output()), Original));
}

// An automatic build whose folder is missing asks to create it; declined,
// the user is sent back to the Build To box, as in the window, instead of
// the program ending with nothing done and status 0.
TEST_F(StubTerminalTest, AutomaticBuildIntoAMissingFolderDeclinedAsksForTheFolder) {
  const fs::path declined = Dir / "new";
  Make(300'000, 100'000, declined, {"--auto-build"});
  auto run = Start();
  ASSERT_TRUE(run->Converse({{CreateQuestion, Line("n")},
                             {BuildToPrompt(declined), Line(OutDir().string())},
                             {DeletePrompt, Line("")},
                             {Restored}}));
  EXPECT_EQ(run->Finish(), 0) << run->Transcript();
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Output()), Original));
  EXPECT_FALSE(fs::exists(declined));
}

TEST_F(StubTerminalTest, DeleteAfterBuildRemovesThePiecesOnlyAfterSuccess) {
  Make(300'000, 100'000, OutDir());
  auto run = Start();
  ASSERT_TRUE(run->Converse({{BuildToPrompt(OutDir()), Line("")},
                             {DeletePrompt, Line("y")},
                             {Restored}}));
  EXPECT_EQ(run->Finish(), 0) << run->Transcript();
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Output()), Original));
  EXPECT_FALSE(fs::exists(PiecePath(1)));
  EXPECT_FALSE(fs::exists(PiecePath(2)));
  EXPECT_TRUE(fs::exists(SelfPath()));
}

// The output on a 1 MiB tmpfs, three times too small: error 30, and no
// half-written file under a temporary name; a file the user had under the
// output's name is kept as it was.
TEST_F(StubTerminalTest, FullDiskFailsWithError30) {
  const fs::path small = Dir / "small";
  if (!MountTmpfs(small, "size=1m")) GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "); needs root";
  Make(3'000'000, 1'000'000, small);
  for (const bool earlierFile : {false, true}) {
    SCOPED_TRACE(earlierFile ? "with an earlier file" : "into an empty folder");
    const Bytes earlier = testfiles::ToBytes("kept");
    if (earlierFile) testfiles::WriteFile(small / "photos.zip", earlier);
    auto run = Start();
    Conversation answers{{BuildToPrompt(small), Line("")}, {DeletePrompt, Line("y")}};
    if (earlierFile) answers.push_back({ReplaceQuestion(small), Line("y")});
    answers.push_back({Error30 + "\r\nNothing was written under the name photos.zip."});
    ASSERT_TRUE(run->Converse(answers));
    EXPECT_EQ(run->Finish(), 1) << run->Transcript();
    EXPECT_TRUE(testfiles::TemporaryOutputs(small / "photos.zip").empty());
    if (earlierFile) {
      EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(small / "photos.zip"), earlier));
    }
    // Delete After Build was asked for, but the rebuild failed.
    EXPECT_TRUE(fs::exists(PiecePath(1)) && fs::exists(PiecePath(2)));
    std::error_code ec;
    fs::remove(small / "photos.zip", ec);
  }
}

// The header's texts come from whoever made the file: their control
// characters are shown as '?' and never reach the terminal, so a header can
// neither retitle nor clear it, nor hide part of the folder in the prompt.
TEST_F(StubTerminalTest, HeaderTextsCannotControlTheTerminal) {
  Original = testfiles::Pattern(300'000, 7);
  testfiles::WriteFile(Dir / "original.bin", Original);
  const std::string folder = OutDir().string() + "/x\x1b[8m/..";
  const CommandResult made =
      RunCommand({SELFBUILD_MAKE, (Dir / "original.bin").string(), "-o", SelfPath().string(), "--stub",
                  TestedStub(SELFBUILD_STUB), "--file-name", "photos.zip", "--piece-size", "100000", "--title",
                  "Holiday\x1b]0;owned\x07\x1b[2J", "--info", "R&D: 212\x1b[31m pictures\xc2\x9b" "2J",
                  "--target-dir", folder},
                 {}, 60s);
  ASSERT_EQ(made.ExitCode, 0) << made.Output;
  auto run = Start();
  ASSERT_TRUE(run->Converse({{"Build To [" + OutDir().string() + "/x?[8m/..]: ", CtrlC}}));
  EXPECT_EQ(run->Finish(), KilledByInterrupt) << run->Transcript();
  const std::string shown = run->Transcript();
  EXPECT_NE(shown.find("Holiday?]0;owned??[2J"), std::string::npos) << shown;
  // The description is shown as it is: '&' marks no access key.
  EXPECT_NE(shown.find("R&D: 212?[31m pictures?2J"), std::string::npos) << shown;
  for (const std::string_view control : {"\x1b", "\x07", "\xc2\x9b"})
    EXPECT_EQ(shown.find(control), std::string::npos) << shown;
}

// ---- Ctrl-C ------------------------------------------------------------------

class StubInterruptTest : public StubTerminalTest {
 protected:
  // Starts the self-build file and takes the defaults (and Yes, where a
  // file has the output's name, to replace it); true once the rebuild shows
  // its progress.
  bool StartRebuild(std::unique_ptr<TerminalSession>& run, const std::vector<std::string>& env = {}) {
    const bool replace = fs::exists(Output());
    run = Start(env);
    Conversation answers{{BuildToPrompt(OutDir()), Line("")}, {DeletePrompt, Line("")}};
    if (replace) answers.push_back({ReplaceQuestion(OutDir()), Line("y")});
    answers.push_back({"%  "});
    return run->Converse(answers);
  }
  // The pause between two pieces comes right after the progress is drawn;
  // a key pressed this much after a drawing is sure to come inside the piece
  // that follows, on a slow disk.
  static constexpr auto PastThePause = 50ms;
  // The stub with every in-kernel copy followed by a pause of ms milliseconds
  // (sets made without a checksum file: a checked rebuild copies through the
  // program and would not be slowed).
  static std::vector<std::string> SlowDisk(int ms) {
    return {"LD_PRELOAD=" + TestedSlowCopy(SELFBUILD_SLOW_COPY),
            "SELFBUILD_TEST_COPY_PAUSE_MS=" + std::to_string(ms)};
  }
};

// Many 1 MB pieces, so that the pauses between pieces, where Stop is taken,
// come often: Ctrl-C stops the rebuild as Stop does in the window and the
// program ends by the interrupt, as shells expect.
TEST_F(StubInterruptTest, CtrlCStopsTheRebuild) {
  constexpr std::size_t Piece = 1'000'000, Count = 120;
  {
    std::ofstream original(Dir / "original.bin", std::ios::binary);
    const Bytes block = testfiles::Pattern(Piece, 3);
    for (std::size_t i = 0; i < Count; ++i) original.write(reinterpret_cast<const char*>(block.data()), Piece);
  }
  MakeFrom(Dir / "original.bin", Piece, OutDir(), {});
  std::unique_ptr<TerminalSession> run;
  ASSERT_TRUE(StartRebuild(run)) << run->Transcript();
  run->Send(CtrlC);
  ASSERT_TRUE(run->WaitFor(Terminated + "\r\nNothing was written under the name photos.zip.")) << run->Transcript();
  EXPECT_EQ(run->Finish(), KilledByInterrupt) << run->Transcript();
  EXPECT_EQ(run->Transcript().find(Restored), std::string::npos) << run->Transcript();
  // Nothing incomplete is left under the output's name, nor beside it.
  EXPECT_FALSE(fs::exists(Output()));
  EXPECT_TRUE(testfiles::TemporaryOutputs(Output()).empty());
  EXPECT_TRUE(fs::exists(PiecePath(Count - 1)));
}

// The first Ctrl-C waits for the next pause; a second one before it ends the
// program there and then, the half-written temporary file removed. The slow
// disk keeps the program inside a piece long enough for the second press.
TEST_F(StubInterruptTest, SecondCtrlCEndsAtOnce) {
  Make(20 * 65'536, 65'536, OutDir(), {"--no-checksums"});
  const Bytes earlier = testfiles::ToBytes("the file that was here before");
  testfiles::WriteFile(Output(), earlier);
  std::unique_ptr<TerminalSession> run;
  ASSERT_TRUE(StartRebuild(run, SlowDisk(200))) << run->Transcript();
  ASSERT_FALSE(testfiles::TemporaryOutputs(Output()).empty()) << "no rebuild under way";
  std::this_thread::sleep_for(PastThePause);
  run->Send(CtrlC);
  std::this_thread::sleep_for(30ms);
  run->Send(CtrlC);
  EXPECT_EQ(run->Finish(), KilledByInterrupt) << run->Transcript();
  EXPECT_EQ(run->Transcript().find(Terminated), std::string::npos) << run->Transcript();
  EXPECT_TRUE(testfiles::TemporaryOutputs(Output()).empty());
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Output()), earlier));
}

// A Ctrl-C while the last piece is copied still stops the rebuild before
// the file is placed: nothing is placed, and the program ends by the
// interrupt.
TEST_F(StubInterruptTest, CtrlCWhileTheLastPieceIsCopiedStopsToo) {
  Make(3 * 65'536, 65'536, OutDir(), {"--no-checksums"});
  std::unique_ptr<TerminalSession> run;
  ASSERT_TRUE(StartRebuild(run, SlowDisk(400))) << run->Transcript();
  // Drawn after the second of three pieces: the last pause is just past.
  ASSERT_TRUE(run->WaitFor("66%")) << run->Transcript();
  std::this_thread::sleep_for(PastThePause);
  run->Send(CtrlC);
  // Said at once, while the last piece is still being copied.
  ASSERT_TRUE(run->WaitFor("the rebuild stops after this piece; press Ctrl-C again to stop now", 300ms))
      << run->Transcript();
  ASSERT_TRUE(run->WaitFor(Terminated + "\r\nNothing was written under the name photos.zip.")) << run->Transcript();
  EXPECT_EQ(run->Finish(), KilledByInterrupt) << run->Transcript();
  EXPECT_EQ(run->Transcript().find(Restored), std::string::npos) << run->Transcript();
  EXPECT_FALSE(fs::exists(Output()));
  EXPECT_TRUE(testfiles::TemporaryOutputs(Output()).empty());
  EXPECT_TRUE(fs::exists(PiecePath(2)));
}

// Ctrl-C at a question ends the program there, as at any prompt: it is not
// taken as No, which would ask for the folder again.
TEST_F(StubInterruptTest, CtrlCAtAQuestionEndsTheProgram) {
  const fs::path missing = Dir / "new";
  Make(300'000, 100'000, missing);
  auto run = Start();
  ASSERT_TRUE(run->Converse({{BuildToPrompt(missing), Line("")},
                             {DeletePrompt, Line("")},
                             {CreateQuestion, CtrlC}}));
  EXPECT_EQ(run->Finish(), KilledByInterrupt) << run->Transcript();
  EXPECT_FALSE(run->WaitFor("Build To [", 0s)) << run->Transcript();
  EXPECT_FALSE(fs::exists(missing));
}

// ---- Signals to the window ---------------------------------------------------

// The window, started from a terminal that sends Ctrl-C or closes, or ended
// by the system, while a rebuild writes its temporary file (here on a slow
// disk): it ends by that signal with the temporary file removed and nothing
// under the output's name.
class StubWindowSignalTest : public StubTerminalTest, public ::testing::WithParamInterface<int> {};

TEST_P(StubWindowSignalTest, EndsWithoutLeavingTheTemporaryFile) {
  const TestDisplay display;
  ASSERT_TRUE(display.Ready()) << display.Error();
  Make(20 * 65'536, 65'536, OutDir(), {"--auto-build", "--no-checksums"});
  std::vector<std::string> env = display.Env();
  env.push_back("LD_PRELOAD=" + TestedSlowCopy(SELFBUILD_SLOW_COPY));
  env.push_back("SELFBUILD_TEST_COPY_PAUSE_MS=200");
  Process stub(StubCommand({SelfPath().string()}), env);
  ASSERT_TRUE(stub.Started());
  const auto deadline = Clock::now() + Patience;
  while (testfiles::TemporaryOutputs(Output()).empty() && stub.Running() && Clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_FALSE(testfiles::TemporaryOutputs(Output()).empty()) << "no rebuild under way";
  ::kill(stub.Pid(), GetParam());
  EXPECT_EQ(stub.WaitForExit(Patience), 128 + GetParam());
  EXPECT_TRUE(testfiles::TemporaryOutputs(Output()).empty());
  EXPECT_FALSE(fs::exists(Output()));
  EXPECT_TRUE(fs::exists(PiecePath(1)));
}

INSTANTIATE_TEST_SUITE_P(Signals, StubWindowSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return std::string(param.param == SIGINT    ? "Interrupt"
                                              : param.param == SIGTERM ? "Terminate"
                                                                       : "HangUp");
                         });

// ---- The checksum file -----------------------------------------------------------

enum class SumsCase { Verified, PieceChanged, FirstPieceChanged, Broken, None };

struct ChecksumRun {
  const char* Name;
  SumsCase How;
  Conversation Said;  // in order, after the Delete After Build answer "y"
  int Status;
  bool Placed;
  bool PiecesDeleted;
};

class StubChecksumTest : public StubTerminalTest, public ::testing::WithParamInterface<ChecksumRun> {};

// The dialogue with Delete After Build answered yes: a good set is checked
// and said so; a changed piece or first piece is named, with nothing placed
// and nothing deleted; a broken checksum file is said before the rebuild
// and the pieces stay after a rebuild without the check; without a checksum
// file all is as it always was.
TEST_P(StubChecksumTest, ChecksThePiecesItRebuildsFrom) {
  const ChecksumRun& c = GetParam();
  Make(300'000, 100'000, OutDir(), c.How == SumsCase::None ? std::vector<std::string>{"--no-checksums"}
                                                           : std::vector<std::string>{});
  auto flip = [](const fs::path& path, std::size_t fromEnd) {
    Bytes bytes = testfiles::ReadFile(path);
    bytes.at(bytes.size() - 1 - fromEnd) ^= std::byte{1};
    testfiles::WriteFile(path, bytes);
  };
  if (c.How == SumsCase::PieceChanged) flip(PiecePath(2), 5'000);
  if (c.How == SumsCase::FirstPieceChanged) flip(SelfPath(), 0);
  if (c.How == SumsCase::Broken) testfiles::WriteFile(Dir / "Photos.sha256", testfiles::ToBytes("not a checksum\n"));

  auto run = Start();
  ASSERT_TRUE(run->Converse({{BuildToPrompt(OutDir()), Line("")},
                             {DeletePrompt, Line("y")}}));
  ASSERT_TRUE(run->Converse(c.Said));
  EXPECT_EQ(run->Finish(), c.Status) << run->Transcript();
  if (c.How != SumsCase::Verified) {
    EXPECT_EQ(run->Transcript().find("Checked against"), std::string::npos) << run->Transcript();
  }
  EXPECT_EQ(fs::exists(Output()), c.Placed);
  if (c.Placed) {
    EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Output()), Original));
  }
  EXPECT_EQ(fs::exists(PiecePath(1)), !c.PiecesDeleted);
  EXPECT_EQ(fs::exists(PiecePath(2)), !c.PiecesDeleted);
  EXPECT_TRUE(fs::exists(SelfPath()));
  // Nothing else under the output folder: no file left under a temporary name.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(OutDir())) ++entries;
  EXPECT_EQ(entries, c.Placed ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StubChecksumTest,
    ::testing::Values(
        ChecksumRun{"Verified", SumsCase::Verified, {{"File Restored"}, {"Checked against Photos.sha256."}}, 0, true,
                    true},
        ChecksumRun{"PieceChanged", SumsCase::PieceChanged,
                    {{"Photos.002 does not match Photos.sha256: get this piece again."}}, 1, false, false},
        ChecksumRun{"FirstPieceChanged", SumsCase::FirstPieceChanged,
                    {{"Photos.run does not match Photos.sha256: it may have been changed after Photos.sha256 was written (signed, for example). Ask the sender for a new Photos.sha256, or get this file again."}}, 1, false, false},
        ChecksumRun{"Broken", SumsCase::Broken,
                    {{"Photos.sha256 is not a checksum file that can be read (line 1), so the pieces cannot be checked."},
                     {"Build the file without checking it? [Y/n] ", Line("y")},
                     {"File Restored"}},
                    0, true, false},
        ChecksumRun{"NoChecksumFile", SumsCase::None, {{"File Restored"}}, 0, true, true}),
    [](const auto& test) { return std::string(test.param.Name); });

// ---- Options -----------------------------------------------------------------

// The options, run with no terminal, with DISPLAY unset and with a display
// (true): with arguments the stub never opens a window.
class StubOptionsTest : public StubTerminalTest, public ::testing::WithParamInterface<bool> {
 protected:
  static void TearDownTestSuite() { Display.reset(); }

  void SetUp() override {
    StubTerminalTest::SetUp();
    if (GetParam()) {
      if (!Display) Display = std::make_unique<TestDisplay>();
      ASSERT_TRUE(Display->Ready()) << Display->Error();
      Env = Display->Env();
    }
    Make(300'000, 100'000, OutDir(), {"--checksums"});
  }

  PlainRun Run(std::vector<std::string> args) {
    args.insert(args.begin(), SelfPath().string());
    return RunWithoutTerminal(args, Env);
  }

  static std::unique_ptr<TestDisplay> Display;
  std::vector<std::string> Env;
};
std::unique_ptr<TestDisplay> StubOptionsTest::Display;

TEST_P(StubOptionsTest, InfoShowsTheHeader) {
  const PlainRun run = Run({"--info"});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Out.find("Holiday Photos"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("photos.zip"), std::string::npos) << run.Out;
  EXPECT_TRUE(fs::is_empty(OutDir()));
}

TEST_P(StubOptionsTest, CheckReadsEverythingAndWritesNothing) {
  PlainRun run = Run({"--check"});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_TRUE(fs::is_empty(OutDir()));
  // One byte changed in a piece: the checksum file beside it tells.
  Bytes piece = testfiles::ReadFile(PiecePath(1));
  piece[500] ^= std::byte{1};
  testfiles::WriteFile(PiecePath(1), piece);
  run = Run({"--check"});
  EXPECT_EQ(run.Status, 3) << run.Err;
  EXPECT_NE(run.Err.find("Photos.001"), std::string::npos) << run.Err;
}

TEST_P(StubOptionsTest, OutputFolderRebuildsAndNeedsForceToReplace) {
  const fs::path dir = Dir / "elsewhere" / "made";
  PlainRun run = Run({"-o", dir.string()});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, (dir / "photos.zip").string() + "\n");
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(dir / "photos.zip"), Original));

  const Bytes earlier = testfiles::ToBytes("earlier");
  testfiles::WriteFile(dir / "photos.zip", earlier);
  run = Run({"-o", dir.string()});
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Err.find("--force"), std::string::npos) << run.Err;
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(dir / "photos.zip"), earlier));

  run = Run({"-o", dir.string(), "--force"});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(dir / "photos.zip"), Original));
  EXPECT_TRUE(fs::exists(PiecePath(1)));
}

TEST_P(StubOptionsTest, HelpAndBadUsage) {
  PlainRun run = Run({"--help"});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Out.find("Usage: Photos.run [options]"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("--output"), std::string::npos) << run.Out;
  // The stub's file is its own: another one is refused.
  run = Run({"--check", SelfPath().string()});
  EXPECT_EQ(run.Status, 2) << run.Err;
  EXPECT_NE(run.Err.find("unexpected argument"), std::string::npos) << run.Err;
}

INSTANTIATE_TEST_SUITE_P(Display, StubOptionsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "WithDisplay" : "WithoutDisplay";
                         });

// Neither a display nor a terminal: nothing to ask in, so nothing is
// started, not even the header's automatic build; the hint names the options.
TEST_F(StubTerminalTest, NoDisplayAndNoTerminalPrintsHowToUseOptions) {
  Make(300'000, 100'000, OutDir(), {"--auto-build"});
  const PlainRun run = RunWithoutTerminal({SelfPath().string()}, {});
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Err.find("no display"), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find(SelfPath().string() + " -o DIR"), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find("--help"), std::string::npos) << run.Err;
  EXPECT_TRUE(run.Out.empty()) << run.Out;
  EXPECT_TRUE(fs::is_empty(OutDir()));
}

// ---- Without libcrypto ---------------------------------------------------------

// The stub checks checksum files with its own SHA-256. A set with a checksum
// file, rebuilt by its options where libcrypto is missing (each of its files
// reads as empty in the stub's mount namespace), on the processor's SHA
// instructions and on the portable path: --check and -o verify and rebuild,
// and one byte changed in a piece is found (3).
TEST_F(StubTerminalTest, ChecksumsAreVerifiedWhereNoLibcryptoIsInstalled) {
  // Where the loader knows no libcrypto, there is nothing to hide: the runs
  // show the same.
  const std::vector<std::string> hidden = LibcryptoFiles();
  Make(300'000, 100'000, OutDir(), {"--checksums"});
  for (const char* path : {"", "portable"}) {
    SCOPED_TRACE(std::string("SELFBUILD_SHA256=") + path);
    const std::vector<std::string> env{std::string("SELFBUILD_SHA256=") + path};
    auto check = StartTerminal({{SelfPath().string(), "--check"}, env, hidden});
    if (!check->Refused().empty()) GTEST_SKIP() << "no private mount namespace here (" << check->Refused() << ")";
    EXPECT_EQ(check->Finish(), 0) << check->Transcript();

    const fs::path dir = Dir / (std::string("by-option-") + path);
    auto rebuild = StartTerminal({{SelfPath().string(), "-o", dir.string()}, env, hidden});
    ASSERT_TRUE(rebuild->WaitFor((dir / "photos.zip").string())) << rebuild->Transcript();
    EXPECT_EQ(rebuild->Finish(), 0) << rebuild->Transcript();
    EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(dir / "photos.zip"), Original));
  }
  EXPECT_TRUE(fs::is_empty(OutDir()));

  Bytes piece = testfiles::ReadFile(PiecePath(2));
  piece[99'999] ^= std::byte{0x80};
  testfiles::WriteFile(PiecePath(2), piece);
  for (const char* path : {"", "portable"}) {
    SCOPED_TRACE(std::string("SELFBUILD_SHA256=") + path);
    auto check = StartTerminal({{SelfPath().string(), "--check"}, {std::string("SELFBUILD_SHA256=") + path}, hidden});
    ASSERT_TRUE(check->Refused().empty()) << check->Refused();
    EXPECT_EQ(check->Finish(), 3) << check->Transcript();
    EXPECT_NE(check->Transcript().find("Photos.002"), std::string::npos) << check->Transcript();
  }
}

// ---- Without the X libraries -------------------------------------------------

// A self-build file made here, run where the X and font libraries are
// missing (each reads as an empty file in the stub's mount namespace) while
// a display is named and running: the stub starts, finds it cannot open a
// window, and rebuilds in the terminal, by its questions and by -o.
TEST_F(StubTerminalTest, RebuildsWhereNoXLibraryIsInstalled) {
  const TestDisplay display;
  ASSERT_TRUE(display.Ready()) << display.Error();
  const std::vector<std::string> hidden = XLibraryFiles();
  ASSERT_FALSE(hidden.empty()) << "no X library in the loader cache";
  Make(300'000, 100'000, OutDir());

  {
    auto run = StartTerminal({{SelfPath().string()}, display.Env(), hidden});
    if (!run->Refused().empty()) GTEST_SKIP() << "no private mount namespace here (" << run->Refused() << ")";
    ASSERT_TRUE(run->Converse({{BuildToPrompt(OutDir()), Line("")},
                               {DeletePrompt, Line("")},
                               {Restored}}));
    EXPECT_EQ(run->Finish(), 0) << run->Transcript();
    EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Output()), Original));
  }
  {
    const fs::path dir = Dir / "by-option";
    auto run = StartTerminal({{SelfPath().string(), "-o", dir.string()}, display.Env(), hidden});
    ASSERT_TRUE(run->Refused().empty()) << run->Refused();
    ASSERT_TRUE(run->WaitFor((dir / "photos.zip").string())) << run->Transcript();
    EXPECT_EQ(run->Finish(), 0) << run->Transcript();
    EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(dir / "photos.zip"), Original));
  }
}

}  // namespace
}  // namespace e2e
