// The Windows stub end to end, run by this program in the same Wine prefix
// and on the same display: self-build files put together from the built
// stub, keys sent as the user would, the message boxes read through their
// text control, the files on disk and the end of the process checked.
#include <gtest/gtest.h>

#include "WinDriver.h"

#include <commctrl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "WinTestFiles.h"
#include "container/SelfBuildHeader.h"
#include "rebuild/Messages.h"

namespace {

namespace fs = std::filesystem;
using namespace windriver;
using wintest::Bytes;
using wintest::Pattern;
using wintest::ReadFile;

constexpr char FormClass[] = "KorvaneSelfBuildForm";

// The stub built beside this program.
fs::path StubPath() {
  char own[MAX_PATH];
  ::GetModuleFileNameA(nullptr, own, MAX_PATH);
  return fs::path(own).parent_path() / "selfbuild-stub.exe";
}

class StubWineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short: the header holds at most 80 characters of folder.
    Dir = fs::path("C:\\e2e") / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(Dir);
    fs::create_directories(OutDir());
  }
  void TearDown() override {
    app.reset();
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }

  fs::path SelfPath() const { return Dir / "photos.exe"; }
  fs::path OutDir() const { return Dir / "out"; }
  fs::path Output() const { return OutDir() / "photos.bin"; }
  fs::path Piece(int n) const { return Dir / ("photos.00" + std::to_string(n)); }
  int PieceFilesLeft() const {
    int n = 0;
    while (fs::exists(Piece(n + 1))) ++n;
    return n;
  }

  // The self-build file: the built stub, the header, the first piece of
  // Original; the rest in pieces piece files, as equal as may be.
  SelfBuildHeader& Make(std::size_t size, int pieces, const char* title) {
    Original = Pattern(size, 11);
    Header = wintest::MakeHeader("photos.bin", static_cast<std::int32_t>(size), title, "Rebuilt under Wine",
                                 OutDir().string());
    Pieces = pieces;
    return Header;
  }
  void Write() {
    const Bytes stub = ReadFile(StubPath());
    ASSERT_GT(stub.size(), 0u);
    const std::size_t share = Original.size() / static_cast<std::size_t>(Pieces + 1);
    const Bytes first(Original.begin(), Original.begin() + static_cast<std::ptrdiff_t>(share));
    const Bytes header = wintest::HeaderBytes(Header);
    wintest::WriteFile(SelfPath(), wintest::Concat({&stub, &header, &first}));
    for (int n = 1; n <= Pieces; ++n) {
      const auto from = Original.begin() + static_cast<std::ptrdiff_t>(share * static_cast<std::size_t>(n));
      const auto to = n == Pieces ? Original.end() : from + static_cast<std::ptrdiff_t>(share);
      wintest::WriteFile(Piece(n), Bytes(from, to));
    }
  }

  void Start(const fs::path& program) {
    app = std::make_unique<Program>(program.string());
    ASSERT_TRUE(app->Started()) << program;
  }
  HWND Window(const char* caption) {
    HWND window = app->WaitForWindow(FormClass, caption);
    EXPECT_TRUE(window) << "no window \"" << caption << "\"";
    return window;
  }
  // Waits for a message box, reads it, answers it with key and waits until
  // it is gone.
  BoxText AnswerBox(Key key = EnterKey) {
    HWND box = app->WaitForBox();
    EXPECT_TRUE(box) << "no message box";
    if (!box) return {};
    const BoxText text = ReadBox(box);
    EXPECT_TRUE(app->Press(box, {key}));
    EXPECT_TRUE(app->WaitUntilGone(box)) << "the box stayed";
    return text;
  }
  void ExpectStillRunning() { EXPECT_FALSE(app->WaitForExit(300ms)) << "the program ended"; }
  void ExpectEnds() {
    const auto code = app->WaitForExit();
    ASSERT_TRUE(code) << "the program did not end";
    EXPECT_EQ(*code, 0u);
  }
  bool OutputIsOriginal() const { return ReadFile(Output()) == Original; }

  fs::path Dir;
  Bytes Original;
  SelfBuildHeader Header{};
  int Pieces = 0;
  std::unique_ptr<Program> app;
};

TEST_F(StubWineTest, AutomaticBuild) {
  Make(300'000, 3, "Auto Build").AutoBuild = 1;
  Write();
  Start(SelfPath());
  HWND main = Window("Auto Build");
  const BoxText box = AnswerBox();
  EXPECT_EQ(box.Caption, "Auto Build");
  EXPECT_EQ(box.Message, messages::FileRestored);
  EXPECT_TRUE(OutputIsOriginal());
  EXPECT_EQ(PieceFilesLeft(), 3);
  ExpectStillRunning();
  // The close box.
  ::PostMessageA(main, WM_CLOSE, 0, 0);
  ExpectEnds();
}

TEST_F(StubWineTest, BuildByEnterInTheBuildToBox) {
  Make(200'000, 2, "EnterKey Build");
  Write();
  Start(SelfPath());
  HWND main = Window("EnterKey Build");
  ASSERT_TRUE(app->WaitUntilIdle(main));
  // Centred on the screen, frame included; the focus in the Build To box.
  RECT outer{};
  ::GetWindowRect(main, &outer);
  EXPECT_EQ(outer.left, (::GetSystemMetrics(SM_CXSCREEN) - (outer.right - outer.left)) / 2);
  EXPECT_EQ(outer.top, (::GetSystemMetrics(SM_CYSCREEN) - (outer.bottom - outer.top)) / 2);
  GUITHREADINFO gui{};
  gui.cbSize = sizeof gui;
  ASSERT_TRUE(::GetGUIThreadInfo(::GetWindowThreadProcessId(main, nullptr), &gui));
  EXPECT_EQ(gui.hwndFocus, ChildOf(main, "Edit"));
  EXPECT_EQ(TextOf(ChildOf(main, "Edit")), OutDir().string());
  EXPECT_FALSE(fs::exists(Output()));

  // Escape does nothing in the main window; Enter presses Build.
  ASSERT_TRUE(app->Press(main, {EscapeKey, EnterKey}));
  EXPECT_EQ(AnswerBox().Message, messages::FileRestored);
  EXPECT_TRUE(OutputIsOriginal());
  ASSERT_TRUE(app->Press(main, {Alt('E')}));
  ExpectEnds();
}

TEST_F(StubWineTest, StopBeforeTheFirstPieceThenBuildAgain) {
  Make(300'000, 3, "Stop Me").DeleteAfterBuild = 1;
  Write();
  Start(SelfPath());
  HWND main = Window("Stop Me");
  ASSERT_TRUE(app->WaitUntilIdle(main));
  ASSERT_TRUE(app->Press(main, {}));
  // Both presses wait in the queue before the stub takes the first: the
  // rebuild that Enter starts meets Alt+S at its first pause.
  ASSERT_TRUE(app->Suspend());
  const bool typed = app->Type({EnterKey, Alt('S')});
  ASSERT_TRUE(app->Resume());
  ASSERT_TRUE(typed);
  EXPECT_EQ(AnswerBox().Message, messages::Terminated);
  EXPECT_EQ(fs::file_size(Output()), 0u);
  EXPECT_EQ(PieceFilesLeft(), 3) << "a stopped rebuild deletes nothing";
  ASSERT_TRUE(app->WaitUntilIdle(main));
  HWND build = ChildOf(main, "Button", "&Build");
  EXPECT_TRUE(build) << "the button reads &Build again";
  EXPECT_EQ(::SendMessageA(ChildOf(main, "msctls_progress32"), PBM_GETPOS, 0, 0), 0);
  ExpectStillRunning();

  ASSERT_TRUE(app->Press(main, {Alt('B')}));
  EXPECT_EQ(AnswerBox().Message, messages::FileRestored);
  EXPECT_TRUE(OutputIsOriginal());
  EXPECT_EQ(PieceFilesLeft(), 0);
  ASSERT_TRUE(app->Press(main, {Alt('E')}));
  ExpectEnds();
}

TEST_F(StubWineTest, MissingPieceLocatedInAnotherFolder) {
  Make(300'000, 3, "Locate Me").AutoBuild = 1;
  Write();
  fs::create_directory(Dir / "moved");
  const fs::path moved = Dir / "moved" / "piece two";
  fs::rename(Piece(2), moved);
  Start(SelfPath());
  HWND main = Window("Locate Me");
  HWND dialog = Window("Locate File");
  ASSERT_TRUE(app->WaitUntilIdle(dialog));
  HWND edit = ChildOf(dialog, "Edit");
  EXPECT_EQ(TextOf(edit), Piece(2).string());
  // Centred over the main window: half the outer sizes, truncated.
  RECT m{}, d{};
  ::GetWindowRect(main, &m);
  ::GetWindowRect(dialog, &d);
  EXPECT_EQ(d.left, m.left + (m.right - m.left) / 2 - (d.right - d.left) / 2);
  EXPECT_EQ(d.top, m.top + (m.bottom - m.top) / 2 - (d.bottom - d.top) / 2);
  // The main window takes no input meanwhile.
  EXPECT_FALSE(::IsWindowEnabled(main));

  ::SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(moved.string().c_str()));
  ASSERT_TRUE(app->Press(dialog, {EnterKey}));
  EXPECT_EQ(AnswerBox().Message, messages::FileRestored);
  EXPECT_TRUE(OutputIsOriginal());
  EXPECT_TRUE(::IsWindowEnabled(main));
  ASSERT_TRUE(app->Press(main, {Alt('E')}));
  ExpectEnds();
}

TEST_F(StubWineTest, CancelInTheLocateDialogGivesError30AndEnds) {
  Make(300'000, 3, "Cancel Me").AutoBuild = 1;
  Header.DeleteAfterBuild = 1;
  Write();
  const auto notReached = fs::file_size(Piece(2)) + fs::file_size(Piece(3));
  fs::remove(Piece(2));
  Start(SelfPath());
  Window("Cancel Me");
  HWND dialog = Window("Locate File");
  ASSERT_TRUE(app->Press(dialog, {EscapeKey}));
  const BoxText box = AnswerBox();
  EXPECT_EQ(box.Caption, "Cancel Me");
  EXPECT_EQ(box.Message, messages::Error30);
  ExpectEnds();
  // The incomplete output stays: the first piece and piece 1; nothing deleted.
  EXPECT_EQ(fs::file_size(Output()), Original.size() - notReached);
  EXPECT_TRUE(fs::exists(Piece(1)));
  EXPECT_TRUE(fs::exists(Piece(3)));
}

TEST_F(StubWineTest, BareStubGivesError10AndEnds) {
  const fs::path bare = Dir / "bare.exe";
  fs::copy_file(StubPath(), bare);
  Start(bare);
  // The window is up with its own caption; the box carries the start-up title.
  Window("Brenvix Korvane - Self Build");
  const BoxText box = AnswerBox();
  EXPECT_EQ(box.Caption, "Korvane - Self Extract");
  EXPECT_EQ(box.Message, messages::Error10);
  ExpectEnds();
}

TEST_F(StubWineTest, DeleteAfterBuild) {
  Make(300'000, 3, "Clean Up").AutoBuild = 1;
  Header.DeleteAfterBuild = 1;
  Write();
  Start(SelfPath());
  HWND main = Window("Clean Up");
  EXPECT_EQ(AnswerBox().Message, messages::FileRestored);
  ASSERT_TRUE(app->WaitUntilIdle(main));
  EXPECT_TRUE(OutputIsOriginal());
  EXPECT_EQ(PieceFilesLeft(), 0);
  EXPECT_TRUE(fs::exists(SelfPath()));
  ASSERT_TRUE(app->Press(main, {Alt('E')}));
  ExpectEnds();
}

TEST_F(StubWineTest, MissingFolderCreatedAfterYes) {
  Make(100'000, 2, "New Folder");
  const fs::path target = OutDir() / "new" / "deeper";
  Header.TargetDir.Assign(target.string());
  Header.AutoBuild = 1;
  Write();
  Start(SelfPath());
  HWND main = Window("New Folder");
  const BoxText question = AnswerBox();  // Yes is the default button
  EXPECT_EQ(question.Message, messages::AskBuildDir);
  EXPECT_EQ(AnswerBox().Message, messages::FileRestored);
  EXPECT_EQ(ReadFile(target / "photos.bin"), Original);
  ASSERT_TRUE(app->Press(main, {Alt('E')}));
  ExpectEnds();
}

// A self-build file that selfbuild-make wrote on Linux, around this stub.
TEST_F(StubWineTest, PiecesMadeOnLinux) {
  const char* made = std::getenv("SELFBUILD_LINUX_MADE");
  if (!made || !*made) GTEST_SKIP() << "SELFBUILD_NATIVE_BIN was not given to CMake";
  const fs::path from = made;
  for (const auto& entry : fs::directory_iterator(from)) fs::copy_file(entry.path(), Dir / entry.path().filename());
  Original = ReadFile(Dir / "original.bin");
  ASSERT_FALSE(Original.empty());
  fs::remove(Dir / "original.bin");
  EXPECT_GT(PieceFilesLeft(), 1);
  Start(SelfPath());
  HWND main = Window("Made On Linux");
  ASSERT_TRUE(app->WaitUntilIdle(main));
  const std::string buildTo = OutDir().string();
  ::SendMessageA(ChildOf(main, "Edit"), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(buildTo.c_str()));
  ASSERT_TRUE(app->Press(main, {EnterKey}));
  EXPECT_EQ(AnswerBox().Message, messages::FileRestored);
  EXPECT_TRUE(OutputIsOriginal());
  ASSERT_TRUE(app->Press(main, {Alt('E')}));
  ExpectEnds();
}

}  // namespace
