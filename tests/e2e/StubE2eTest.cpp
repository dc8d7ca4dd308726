// The real stub end to end: self-build files made by selfbuild-make, run on
// a private X server with openbox, driven with xdotool; the files on disk
// and the end of the process are checked.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "E2eSupport.h"
#include "TestFiles.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using testfiles::Bytes;
using testfiles::ReadFile;
using testfiles::SameBytes;

class StubE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short paths: the header holds at most 80 characters of folder.
    char name[] = "/tmp/sbe2e-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    Dir = name;
    fs::create_directory(OutDir());
    ASSERT_TRUE(display.Ready()) << display.Error();
  }
  void TearDown() override {
    if (HasFailure()) {
      display.Screenshot(Dir.string() + ".png");
      std::cerr << "screen at failure: " << Dir.string() << ".png; stub output: " << Log() << "\n";
    }
    app.Kill();
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }

  fs::path SelfPath() const { return Dir / "pack.run"; }
  fs::path OutDir() const { return Dir / "out"; }
  fs::path Output() const { return OutDir() / "original.bin"; }
  fs::path Piece(int n) const { return testfiles::PiecePath(SelfPath(), n); }
  std::string Log() const {
    const Bytes bytes = ReadFile(Dir / "stub.log");
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

  // Writes an input of size bytes and makes the self-build file from it with
  // the built stub; options go to selfbuild-make as they are.
  void Make(std::size_t size, std::vector<std::string> options) {
    Original = testfiles::Pattern(size, 3);
    testfiles::WriteFile(Dir / "original.bin", Original);
    std::vector<std::string> argv{SELFBUILD_MAKE, (Dir / "original.bin").string(), "-o", SelfPath().string(),
                                  "--stub", TestedStub(SELFBUILD_STUB), "--target-dir", OutDir().string()};
    argv.insert(argv.end(), options.begin(), options.end());
    const CommandResult made = RunCommand(argv, {}, 60s);
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
  }

  void Start(const fs::path& program) {
    app = display.Launch(program, Dir / "stub.log");
    ASSERT_TRUE(app.Started());
  }
  // The window with exactly this caption.
  std::string Window(const std::string& caption) {
    auto id = display.WaitForWindow("^" + caption + "$");
    EXPECT_TRUE(id) << "no window \"" << caption << "\"";
    return id.value_or("0");
  }
  // Waits for a message box, closes it with Enter and waits until it is gone.
  void AnswerBox(std::string* caption = nullptr) {
    auto box = display.WaitForClass(MessageBoxClass);
    ASSERT_TRUE(box) << "no message box";
    if (caption) {
      *caption = display.Xdo({"getwindowname", *box}).value_or("");
      if (!caption->empty() && caption->back() == '\n') caption->pop_back();
    }
    ASSERT_TRUE(display.Keys(*box, {"Return"}));
    ASSERT_TRUE(display.WaitUntilGone(MessageBoxClass, *box));
  }
  void ExpectStillRunning() { EXPECT_FALSE(app.WaitForExit(300ms)) << "the program ended"; }
  // The exit status: 0 when the user ended the program, 1 when an error
  // message did.
  void ExpectEnds(int expectedStatus) {
    const auto status = app.WaitForExit(Patience);
    ASSERT_TRUE(status) << "the program did not end";
    EXPECT_EQ(*status, expectedStatus);
  }
  int PieceFilesLeft() const {
    int n = 0;
    while (fs::exists(Piece(n + 1))) ++n;
    return n;
  }

  TestDisplay display;
  Process app;
  fs::path Dir;
  Bytes Original;
};

TEST_F(StubE2eTest, AutomaticBuild) {
  Make(300'000, {"--pieces", "4", "--title", "Auto Build", "--info", "Rebuilt on its own", "--auto-build"});
  Start(SelfPath());
  const std::string main = Window("Auto Build");
  std::string caption;
  AnswerBox(&caption);  // File Restored
  EXPECT_EQ(caption, "Auto Build");
  EXPECT_TRUE(SameBytes(ReadFile(Output()), Original));
  EXPECT_EQ(PieceFilesLeft(), 3);
  ExpectStillRunning();
  ASSERT_TRUE(display.Keys(main, {"alt+e"}));
  ExpectEnds(0);
}

TEST_F(StubE2eTest, BuildByEnterInTheBuildToBox) {
  Make(200'000, {"--pieces", "3", "--title", "Enter Build"});
  Start(SelfPath());
  const std::string main = Window("Enter Build");
  // Centred on the 1024x768 screen, frame included.
  const auto outer = display.OuterRect(main);
  ASSERT_TRUE(outer);
  EXPECT_EQ((*outer)[0], (1024 - (*outer)[2]) / 2);
  EXPECT_EQ((*outer)[1], (768 - (*outer)[3]) / 2);
  ExpectStillRunning();
  EXPECT_FALSE(fs::exists(Output()));
  // Enter presses Build.
  ASSERT_TRUE(display.Keys(main, {"Return"}));
  AnswerBox();
  EXPECT_TRUE(SameBytes(ReadFile(Output()), Original));
  // The close box (Alt+F4 in openbox) ends the program.
  ASSERT_TRUE(display.Keys(main, {"alt+F4"}));
  ExpectEnds(0);
}

// Escape closes the window when no rebuild runs.
TEST_F(StubE2eTest, EscapeClosesTheIdleWindow) {
  Make(200'000, {"--pieces", "2", "--title", "Escape"});
  Start(SelfPath());
  const std::string main = Window("Escape");
  ASSERT_TRUE(display.Keys(main, {"Escape"}));
  ExpectEnds(0);
  EXPECT_FALSE(fs::exists(Output()));
}

// A file the user has under the name is replaced only after Yes: Enter
// (No is the default), Escape and the close box all keep it.
TEST_F(StubE2eTest, AnExistingFileIsReplacedOnlyAfterYes) {
  Make(200'000, {"--pieces", "3", "--title", "Replace"});
  const Bytes mine = testfiles::ToBytes("the user's own file");
  testfiles::WriteFile(Output(), mine);
  Start(SelfPath());
  const std::string main = Window("Replace");
  for (const char* key : {"Return", "Escape", "alt+F4"}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(display.Keys(main, {"Return"}));
    auto box = display.WaitForClass(MessageBoxClass);
    ASSERT_TRUE(box) << "no question";
    ASSERT_TRUE(display.Keys(*box, {key}));
    ASSERT_TRUE(display.WaitUntilGone(MessageBoxClass, *box));
    ExpectStillRunning();
    EXPECT_EQ(ReadFile(Output()), mine);
    EXPECT_EQ(std::distance(fs::directory_iterator(OutDir()), {}), 1);
  }
  ASSERT_TRUE(display.Keys(main, {"Return"}));
  auto box = display.WaitForClass(MessageBoxClass);
  ASSERT_TRUE(box) << "no question";
  ASSERT_TRUE(display.Keys(*box, {"alt+y"}));
  ASSERT_TRUE(display.WaitUntilGone(MessageBoxClass, *box));
  AnswerBox();  // File Restored
  EXPECT_TRUE(SameBytes(ReadFile(Output()), Original));
  ASSERT_TRUE(display.Keys(main, {"alt+e"}));
  ExpectEnds(0);
}

TEST_F(StubE2eTest, StopThenBuildAgain) {
  // Thousands of pieces: the rebuild pauses before each, so the Stop sent
  // right behind the Enter that starts it is taken long before the end.
  Make(4'000'000, {"--piece-size", "2000", "--title", "Stop Me", "--delete-after-build"});
  const int pieces = PieceFilesLeft();
  Start(SelfPath());
  const std::string main = Window("Stop Me");
  ASSERT_TRUE(display.Keys(main, {"Return", "alt+s"}));
  AnswerBox();  // Restore terminated by user
  EXPECT_FALSE(fs::exists(Output())) << "nothing incomplete under the name";
  EXPECT_TRUE(fs::is_empty(OutDir()));
  EXPECT_EQ(PieceFilesLeft(), pieces) << "a stopped rebuild deletes nothing";
  ExpectStillRunning();

  ASSERT_TRUE(display.Keys(main, {"alt+b"}));
  AnswerBox();  // File Restored
  EXPECT_TRUE(SameBytes(ReadFile(Output()), Original));
  EXPECT_EQ(PieceFilesLeft(), 0);
  ASSERT_TRUE(display.Keys(main, {"alt+e"}));
  ExpectEnds(0);
}

TEST_F(StubE2eTest, MissingPieceLocatedInAnotherFolder) {
  Make(300'000, {"--pieces", "4", "--title", "Locate Me", "--auto-build"});
  fs::create_directory(Dir / "moved");
  const fs::path moved = Dir / "moved" / "piece two";
  fs::rename(Piece(2), moved);
  Start(SelfPath());
  const std::string main = Window("Locate Me");
  const std::string dialog = Window("Locate File");

  // Centred over the main window: half the outer sizes, truncated.
  const auto m = display.OuterRect(main);
  const auto d = display.OuterRect(dialog);
  ASSERT_TRUE(m && d);
  EXPECT_EQ((*d)[0], (*m)[0] + (*m)[2] / 2 - (*d)[2] / 2);
  EXPECT_EQ((*d)[1], (*m)[1] + (*m)[3] / 2 - (*d)[3] / 2);

  ASSERT_TRUE(display.Keys(dialog, {"ctrl+a", "BackSpace"}));
  ASSERT_TRUE(display.Type(dialog, moved.string()));
  ASSERT_TRUE(display.Keys(dialog, {"Return"}));
  AnswerBox();
  EXPECT_TRUE(SameBytes(ReadFile(Output()), Original));
  ASSERT_TRUE(display.Keys(main, {"alt+e"}));
  ExpectEnds(0);
}

// The missing piece is asked for before anything is written; Ok on the
// path the dialog shows, where there is no file, asks again; Cancel names
// the piece and ends the program with nothing written and nothing deleted.
TEST_F(StubE2eTest, CancelInTheLocateDialogNamesThePieceAndEnds) {
  Make(300'000, {"--pieces", "4", "--title", "Cancel Me", "--auto-build", "--delete-after-build"});
  fs::remove(Piece(2));
  Start(SelfPath());
  Window("Cancel Me");
  const std::string dialog = Window("Locate File");
  EXPECT_TRUE(fs::is_empty(OutDir()));
  ASSERT_TRUE(display.Keys(dialog, {"Return"}));
  ASSERT_TRUE(display.WaitForWindow("^Locate File$")) << "not asked again";
  std::this_thread::sleep_for(300ms);
  ExpectStillRunning();
  ASSERT_TRUE(display.Keys(Window("Locate File"), {"alt+c"}));
  std::string caption;
  AnswerBox(&caption);  // pack.002 is missing, so the file cannot be rebuilt.
  EXPECT_EQ(caption, "Cancel Me");
  ExpectEnds(1);
  EXPECT_TRUE(fs::is_empty(OutDir()));
  EXPECT_TRUE(fs::exists(Piece(1)));
  EXPECT_TRUE(fs::exists(Piece(3)));
}

TEST_F(StubE2eTest, SelfBuildFileGoneBeforeBuildGivesError11AndEnds) {
  Make(200'000, {"--pieces", "2", "--title", "Gone"});
  Start(SelfPath());
  const std::string main = Window("Gone");
  fs::remove(SelfPath());
  ASSERT_TRUE(display.Keys(main, {"Return"}));
  std::string caption;
  AnswerBox(&caption);  // Error in Self Build File - Error Num 11
  EXPECT_EQ(caption, "Gone");
  ExpectEnds(1);
}

TEST_F(StubE2eTest, BareStubShowsError10AndEnds) {
  const fs::path bare = Dir / "bare.run";
  fs::copy_file(TestedStub(SELFBUILD_STUB), bare);
  Start(bare);
  // The window is up with its own caption, the box carries the start-up title.
  Window("Brenvix Korvane - Self Build");
  std::string caption;
  AnswerBox(&caption);
  EXPECT_EQ(caption, "Korvane - Self Extract");
  ExpectEnds(1);
}

// A window manager that never maps the window (here: stopped) holds the
// program up for a few seconds only; the automatic build goes on, and the
// windows come up once the window manager does.
TEST_F(StubE2eTest, WindowNeverMappedDoesNotHoldUpTheBuild) {
  Make(300'000, {"--pieces", "4", "--title", "Unmapped", "--auto-build"});
  display.PauseWindowManager();
  Start(SelfPath());
  const auto deadline = Clock::now() + Patience;
  while (!(fs::exists(Output()) && fs::file_size(Output()) == Original.size()) && Clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  display.ResumeWindowManager();
  EXPECT_TRUE(SameBytes(ReadFile(Output()), Original));
  const std::string main = Window("Unmapped");
  AnswerBox();  // File Restored
  ASSERT_TRUE(display.Keys(main, {"alt+e"}));
  ExpectEnds(0);
}

TEST_F(StubE2eTest, DeleteAfterBuild) {
  Make(300'000, {"--pieces", "4", "--title", "Clean Up", "--auto-build", "--delete-after-build"});
  Start(SelfPath());
  const std::string main = Window("Clean Up");
  AnswerBox();
  EXPECT_TRUE(SameBytes(ReadFile(Output()), Original));
  EXPECT_EQ(PieceFilesLeft(), 0);
  EXPECT_TRUE(fs::exists(SelfPath()));
  ASSERT_TRUE(display.Keys(main, {"alt+e"}));
  ExpectEnds(0);
}

// The checksum file beside the set, each with Delete After Build: a good
// set is rebuilt and its pieces go; a changed piece or first piece ends the
// program with status 1, nothing placed and nothing deleted; a broken
// checksum file is asked about first (Enter: Yes, rebuild without the
// check) and the pieces stay; without a checksum file all is as ever.
enum class Sums { Verified, PieceChanged, FirstPieceChanged, Broken, None };
struct SumsCase {
  const char* Name;
  Sums How;
  int Status;  // after the rebuild's box; -1: still running, ended with Exit
  bool Placed;
  bool PiecesDeleted;
};
class StubChecksumE2eTest : public StubE2eTest, public ::testing::WithParamInterface<SumsCase> {};

TEST_P(StubChecksumE2eTest, TheWindowChecksThePieces) {
  const SumsCase& c = GetParam();
  std::vector<std::string> options{"--pieces", "4", "--title", "Checked", "--auto-build", "--delete-after-build"};
  if (c.How == Sums::None) options.push_back("--no-checksums");
  Make(300'000, options);
  auto flip = [](const fs::path& path, std::size_t fromEnd) {
    Bytes bytes = ReadFile(path);
    bytes.at(bytes.size() - 1 - fromEnd) ^= std::byte{1};
    testfiles::WriteFile(path, bytes);
  };
  if (c.How == Sums::PieceChanged) flip(Piece(3), 10);
  if (c.How == Sums::FirstPieceChanged) flip(SelfPath(), 0);
  if (c.How == Sums::Broken) testfiles::WriteFile(Dir / "pack.sha256", testfiles::ToBytes("SHA256 (pack.001) = 00\n"));
  Start(SelfPath());
  const std::string main = Window("Checked");
  if (c.How == Sums::Broken) AnswerBox();  // the question: Enter is Yes
  std::string caption;
  AnswerBox(&caption);
  EXPECT_EQ(caption, "Checked");
  if (c.Status < 0) {
    ExpectStillRunning();
    ASSERT_TRUE(display.Keys(main, {"alt+e"}));
    ExpectEnds(0);
  } else {
    ExpectEnds(c.Status);
  }
  EXPECT_EQ(fs::exists(Output()), c.Placed);
  if (c.Placed) {
    EXPECT_TRUE(SameBytes(ReadFile(Output()), Original));
  }
  EXPECT_EQ(PieceFilesLeft(), c.PiecesDeleted ? 0 : 3);
  EXPECT_TRUE(fs::exists(SelfPath()));
  EXPECT_TRUE(fs::is_empty(OutDir()) || c.Placed);
}

INSTANTIATE_TEST_SUITE_P(Cases, StubChecksumE2eTest,
                         ::testing::Values(SumsCase{"Verified", Sums::Verified, -1, true, true},
                                           SumsCase{"PieceChanged", Sums::PieceChanged, 1, false, false},
                                           SumsCase{"FirstPieceChanged", Sums::FirstPieceChanged, 1, false, false},
                                           SumsCase{"Broken", Sums::Broken, -1, true, false},
                                           SumsCase{"NoChecksumFile", Sums::None, -1, true, true}),
                         [](const auto& test) { return std::string(test.param.Name); });

}  // namespace
}  // namespace e2e
