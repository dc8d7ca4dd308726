// The Windows stub end to end, run by this program in the same Wine prefix
// and on the same display: self-build files put together from the built
// stub, keys sent as the user would, the message boxes read through their
// text control, the files on disk and the end of the process checked.
#include <gtest/gtest.h>

#include "StubWineFixture.h"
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

using stubwine::FormClass;
using stubwine::StubPath;

class StubWineTest : public stubwine::StubWineFixture {
 protected:
  StubWineTest() : StubWineFixture("C:\\e2e") {}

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

  // The system's open-file dialog: a dialog of the program without the
  // text control of a message box.
  HWND OpenFileDialog() {
    HWND found = nullptr;
    WaitFor([&] {
      for (HWND window : WindowsOf(app->Id()))
        if (ClassOf(window) == "#32770" && !::GetDlgItem(window, 0xFFFF)) found = window;
      return found != nullptr;
    });
    return found;
  }
  // Its file name box: an edit box of its own (edt1) or inside a combo box (cmb13).
  void TypeFileName(HWND open, const std::string& name) {
    HWND box = ::GetDlgItem(open, 0x480);
    if (!box) box = ::GetDlgItem(open, 0x47C);
    ASSERT_TRUE(box) << "no file name box";
    ::SendMessageA(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(name.c_str()));
  }
  bool OutputIsOriginal() const { return ReadFile(Output()) == Original; }
  // Runs the stub at that screen density: see CheckDensity below.
  void CheckDensity(int dpi);
  void CheckLongDescription(int dpi);

  SelfBuildHeader Header{};
  int Pieces = 0;
};

TEST_F(StubWineTest, AutomaticBuild) {
  Make(300'000, 3, "Auto Build").AutoBuild = 1;
  Write();
  Start(SelfPath());
  HWND main = Window("Auto Build");
  const BoxText box = AnswerBox();
  EXPECT_EQ(box.Caption, "Auto Build");
  EXPECT_TRUE(Begins(box.Message, messages::FileRestored));
  EXPECT_TRUE(OutputIsOriginal());
  EXPECT_EQ(PieceFilesLeft(), 3);
  ExpectStillRunning();
  // The close box.
  ::PostMessageA(main, WM_CLOSE, 0, 0);
  ExpectEnds();
}

// Self-build files made on Windows carry ANSI bytes; on Windows they are
// the system's own text, shown and used as a file name as they are.
TEST_F(StubWineTest, AnsiHeaderTextIsUsedAsItIs) {
  Make(100'000, 1, "Caf\xE9 Photos").AutoBuild = 1;
  Header.FileName.Assign("caf\xE9.bin");
  Write();
  Start(SelfPath());
  HWND main = Window("Caf\xE9 Photos");
  const BoxText box = AnswerBox();
  EXPECT_EQ(box.Caption, "Caf\xE9 Photos");
  EXPECT_TRUE(Begins(box.Message, messages::FileRestored));
  const std::string output = (OutDir() / "caf").string() + "\xE9.bin";
  EXPECT_NE(::GetFileAttributesA(output.c_str()), INVALID_FILE_ATTRIBUTES) << "no file under the ANSI name";
  ASSERT_TRUE(app->Press(main, {Alt('E')}));
  ExpectEnds();
}

TEST_F(StubWineTest, BuildByEnterInTheBuildToBox) {
  Make(200'000, 2, "EnterKey Build");
  Write();
  HWND main = StartIdle("EnterKey Build");
  ASSERT_TRUE(main);
  // Centred on the screen, frame included; the focus in the Build To box.
  RECT outer{};
  ::GetWindowRect(main, &outer);
  EXPECT_EQ(outer.left, (::GetSystemMetrics(SM_CXSCREEN) - (outer.right - outer.left)) / 2);
  EXPECT_EQ(outer.top, (::GetSystemMetrics(SM_CYSCREEN) - (outer.bottom - outer.top)) / 2);
  EXPECT_EQ(app->Focus(main), ChildOf(main, "Edit"));
  EXPECT_EQ(TextOf(ChildOf(main, "Edit")), OutDir().string());
  EXPECT_FALSE(fs::exists(Output()));

  // Enter presses Build.
  ASSERT_TRUE(app->Press(main, {EnterKey}));
  EXPECT_TRUE(Begins(AnswerBox().Message, messages::FileRestored));
  EXPECT_TRUE(OutputIsOriginal());
  // Back from the box: the focus where it was, Build the default button.
  ASSERT_TRUE(app->WaitUntilIdle(main));
  EXPECT_EQ(app->Focus(main), ChildOf(main, "Edit"));
  EXPECT_EQ(::GetWindowLongA(ChildOf(main, "Button", "&Build"), GWL_STYLE) & 0xF, BS_DEFPUSHBUTTON);
  // Escape closes the idle window.
  ASSERT_TRUE(app->Press(main, {EscapeKey}));
  ExpectEnds();
}

// Both windows at 96 dots per inch: client areas and controls where the
// layout puts them, in pixels of the client area. A one-line label or a
// check box is wider where its caption needs it (Wine's fonts are wider
// than those the layout was made with); nothing else moves for that.
TEST_F(StubWineTest, LayoutOfTheWindows) {
  Make(100'000, 1, "Layout").AutoBuild = 1;
  Header.Info.Assign("R&D pictures");
  Write();
  fs::remove(Piece(1));
  Start(SelfPath());
  HWND main = Window("Layout");
  HWND dialog = Window("Locate File");
  ASSERT_TRUE(app->WaitUntilIdle(dialog));
  struct Placed {
    HWND Window;
    const char* Class;
    const char* Text;  // null: the only one of its class
    RECT Expected;     // left, top, right, bottom
    bool MayGrow = false;
  };
  const Placed controls[] = {
      {main, "Static", "Build &To", {4, 78, 4 + 39, 78 + 13}, true},
      {main, "Edit", nullptr, {4, 93, 4 + 293, 93 + 21}},
      {main, "Button", "&Delete After Build.", {4, 118, 4 + 109, 118 + 17}, true},
      {main, "Button", "&Stop", {306, 6, 306 + 75, 6 + 25}},  // Build, while the rebuild waits
      {main, "Button", "&About", {306, 38, 306 + 75, 38 + 25}},
      {main, "Button", "&Exit", {306, 89, 306 + 75, 89 + 25}},
      {main, "msctls_progress32", nullptr, {0, 147, 384, 160}},
      {dialog, "Static", "photos.001 was not found. Where is it?", {5, 9, 5 + 245, 9 + 13}, true},
      {dialog, "Edit", nullptr, {5, 32, 5 + 245, 32 + 21}},
      {dialog, "Button", "&Browse", {3, 58, 3 + 60, 58 + 23}},
      {dialog, "Button", "Ok", {208, 58, 208 + 39, 58 + 23}},
      {dialog, "Button", "&Cancel", {152, 58, 152 + 47, 58 + 23}},
  };
  for (const Placed& c : controls) {
    HWND control = ChildOf(c.Window, c.Class, c.Text);
    ASSERT_TRUE(control) << c.Class << " " << (c.Text ? c.Text : "");
    RECT r{};
    ::GetWindowRect(control, &r);
    ::MapWindowPoints(nullptr, c.Window, reinterpret_cast<POINT*>(&r), 2);
    if (c.MayGrow && r.right > c.Expected.right && r.right < c.Expected.right + 30) r.right = c.Expected.right;
    EXPECT_TRUE(::EqualRect(&r, &c.Expected)) << (c.Text ? c.Text : c.Class) << ": " << r.left << "," << r.top
                                              << " " << r.right << "," << r.bottom;
  }
  // The description is the header's text, shown as it is ("R&D", no
  // access key); the captions keep their access keys.
  HWND description = ChildOf(main, "Static", "R&D pictures");
  ASSERT_TRUE(description);
  EXPECT_TRUE(::GetWindowLongA(description, GWL_STYLE) & SS_NOPREFIX);
  EXPECT_FALSE(::GetWindowLongA(ChildOf(main, "Static", "Build &To"), GWL_STYLE) & SS_NOPREFIX);
  RECT client{};
  ::GetClientRect(main, &client);
  EXPECT_EQ(client.right, 384);
  EXPECT_EQ(client.bottom, 160);
  ::GetClientRect(dialog, &client);
  EXPECT_EQ(client.right, 256);
  EXPECT_EQ(client.bottom, 89);
  // The main window: Minimise but no Maximise, fixed size; the dialog: close box only.
  const LONG mainStyle = ::GetWindowLongA(main, GWL_STYLE);
  EXPECT_TRUE(mainStyle & WS_MINIMIZEBOX);
  EXPECT_FALSE(mainStyle & (WS_MAXIMIZEBOX | WS_THICKFRAME));
  EXPECT_FALSE(::GetWindowLongA(dialog, GWL_STYLE) & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME));
  ASSERT_TRUE(app->Press(dialog, {EscapeKey}));
  EXPECT_TRUE(Begins(AnswerBox().Message, "photos.001 is missing"));
  ExpectEnds(1);
}

// Tab walks the controls in their order; Enter presses the button with the
// focus, which takes the default frame from Build.
TEST_F(StubWineTest, TabOrderAndEnterOnTheFocusedButton) {
  Make(100'000, 1, "Keys");
  Write();
  HWND main = StartIdle("Keys");
  ASSERT_TRUE(main);
  HWND edit = ChildOf(main, "Edit");
  const std::vector<HWND> order{ChildOf(main, "Button", "&Delete After Build."), ChildOf(main, "Button", "&Build"),
                                ChildOf(main, "Button", "&About"), ChildOf(main, "Button", "&Exit"), edit};
  EXPECT_EQ(app->Focus(main), edit);
  for (HWND next : order) {
    ASSERT_TRUE(next);
    ASSERT_TRUE(app->Press(main, {TabKey}));
    EXPECT_TRUE(WaitFor([&] { return app->Focus(main) == next; }, 5s)) << TextOf(next);
  }
  ASSERT_TRUE(app->Press(main, {TabKey, TabKey, TabKey}));  // to About
  HWND about = ChildOf(main, "Button", "&About");
  ASSERT_TRUE(WaitFor([&] { return app->Focus(main) == about; }, 5s));
  auto style = [](HWND button) { return ::GetWindowLongA(button, GWL_STYLE) & 0xF; };
  EXPECT_EQ(style(about), BS_DEFPUSHBUTTON);
  EXPECT_EQ(style(ChildOf(main, "Button", "&Build")), BS_PUSHBUTTON);

  ASSERT_TRUE(app->Press(main, {EnterKey}));
  const BoxText box = AnswerBox();
  EXPECT_EQ(box.Caption, "Keys");
  EXPECT_EQ(box.Message.rfind("Korvane\nVersion 0.10\n\n", 0), 0u) << box.Message;
  EXPECT_FALSE(fs::exists(Output())) << "Enter pressed About, not Build";
  ASSERT_TRUE(app->Press(main, {Alt('E')}));
  ExpectEnds();
}

TEST_F(StubWineTest, StopBeforeTheFirstPieceThenBuildAgain) {
  Make(300'000, 3, "Stop Me").DeleteAfterBuild = 1;
  Write();
  HWND main = StartIdle("Stop Me");
  ASSERT_TRUE(main);
  // The rebuild that Enter starts meets Alt+S at its first pause.
  ASSERT_TRUE(QueueKeys(main, {EnterKey, Alt('S')}));
  EXPECT_TRUE(Begins(AnswerBox().Message, messages::Terminated));
  EXPECT_FALSE(fs::exists(Output())) << "nothing incomplete under the name";
  EXPECT_EQ(PieceFilesLeft(), 3) << "a stopped rebuild deletes nothing";
  ASSERT_TRUE(app->WaitUntilIdle(main));
  HWND build = ChildOf(main, "Button", "&Build");
  EXPECT_TRUE(build) << "the button reads &Build again";
  EXPECT_EQ(::SendMessageA(ChildOf(main, "msctls_progress32"), PBM_GETPOS, 0, 0), 0);
  ExpectStillRunning();

  ASSERT_TRUE(app->Press(main, {Alt('B')}));
  EXPECT_TRUE(Begins(AnswerBox().Message, messages::FileRestored));
  ASSERT_TRUE(app->WaitUntilIdle(main));  // the pieces go once the box is closed
  EXPECT_TRUE(OutputIsOriginal());
  EXPECT_EQ(PieceFilesLeft(), 0);
  ASSERT_TRUE(app->Press(main, {Alt('E')}));
  ExpectEnds();
}

// Exit pressed while a rebuild runs: the window stays, the rebuild goes on
// and reports its outcome, then the program ends.
TEST_F(StubWineTest, ExitDuringARebuild) {
  Make(300'000, 3, "Exit Early").DeleteAfterBuild = 1;
  Write();
  HWND main = StartIdle("Exit Early");
  ASSERT_TRUE(main);
  // Exit waits in the queue behind the Enter that starts the rebuild, and
  // is taken at the rebuild's first pause.
  ASSERT_TRUE(QueueKeys(main, {EnterKey, Alt('E')}));
  EXPECT_TRUE(Begins(AnswerBox().Message, messages::FileRestored));
  ExpectEnds();
  EXPECT_TRUE(OutputIsOriginal());
  EXPECT_EQ(PieceFilesLeft(), 0) << "the pieces are deleted before the end";
}

// A missing piece is asked for before anything is written; Ok on the path
// the dialog shows, where no file is, asks again; Cancel names the piece,
// and the program ends with nothing written.
TEST_F(StubWineTest, MissingPieceIsAskedForFirstAndAgain) {
  Make(300'000, 3, "Ask Again");
  Write();
  fs::remove(Piece(2));
  HWND main = StartIdle("Ask Again");
  ASSERT_TRUE(main);
  ASSERT_TRUE(app->Press(main, {EnterKey}));
  HWND dialog = Window("Locate File");
  ASSERT_TRUE(app->WaitUntilIdle(dialog));
  EXPECT_TRUE(fs::is_empty(OutDir()));
  EXPECT_EQ(TextOf(ChildOf(dialog, "Static")), "photos.002 was not found. Where is it?");
  ASSERT_TRUE(app->Press(dialog, {EnterKey}));
  ASSERT_TRUE(WaitFor([&] { return TextOf(ChildOf(dialog, "Static")).starts_with("There is no file"); }, 10s));
  ASSERT_TRUE(app->WaitUntilIdle(dialog));
  ASSERT_TRUE(app->Press(dialog, {EscapeKey}));
  EXPECT_TRUE(Begins(AnswerBox().Message, "photos.002 is missing, so the file cannot be rebuilt.\n"
                                          "Nothing was written under the name photos.bin."));
  ExpectEnds(1);
  EXPECT_TRUE(fs::is_empty(OutDir()));
}

// Minimising the main window hides the program's windows behind its taskbar
// button; restoring from there brings them back, ready for input.
TEST_F(StubWineTest, MinimiseAndRestore) {
  Make(100'000, 1, "Minimise");
  Write();
  HWND main = StartIdle("Minimise");
  ASSERT_TRUE(main);
  HWND application = app->WaitForWindow("KorvaneSelfBuildApp");
  ASSERT_TRUE(application);
  EXPECT_EQ(TextOf(application), "Minimise") << "the taskbar button shows the title";
  ::PostMessageA(main, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(WaitFor([&] { return ::IsIconic(application) && !::IsWindowVisible(main); }, 5s));
  ::PostMessageA(application, WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_TRUE(WaitFor([&] { return !::IsIconic(application) && ::IsWindowVisible(main); }, 5s));
  ASSERT_TRUE(app->Press(main, {Alt('B')}));
  EXPECT_TRUE(Begins(AnswerBox().Message, messages::FileRestored));
  EXPECT_TRUE(OutputIsOriginal());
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
  EXPECT_TRUE(Begins(AnswerBox().Message, messages::FileRestored));
  EXPECT_TRUE(OutputIsOriginal());
  EXPECT_TRUE(::IsWindowEnabled(main));
  ASSERT_TRUE(app->Press(main, {Alt('E')}));
  ExpectEnds();
}

// The system's open-file dialog behind Browse: cancelled, it leaves the path
// alone; a file confirmed in it lands in the box with its full path.
TEST_F(StubWineTest, MissingPieceFoundWithBrowse) {
  Make(300'000, 3, "Browse").AutoBuild = 1;
  Write();
  fs::create_directory(Dir / "moved");
  const fs::path moved = Dir / "moved" / "second piece.bin";
  fs::rename(Piece(2), moved);
  Start(SelfPath());
  HWND main = Window("Browse");
  HWND dialog = Window("Locate File");
  ASSERT_TRUE(app->WaitUntilIdle(dialog));
  HWND edit = ChildOf(dialog, "Edit");

  ASSERT_TRUE(app->Press(dialog, {Alt('B')}));
  HWND open = OpenFileDialog();
  ASSERT_TRUE(open);
  ASSERT_TRUE(app->Press(open, {EscapeKey}));
  ASSERT_TRUE(app->WaitUntilGone(open));
  ASSERT_TRUE(app->WaitUntilIdle(dialog));
  EXPECT_EQ(TextOf(edit), Piece(2).string());

  ASSERT_TRUE(app->Press(dialog, {Alt('B')}));
  open = OpenFileDialog();
  ASSERT_TRUE(open);
  ASSERT_TRUE(app->WaitUntilIdle(open));
  // A name the dialog itself refuses (the file must exist) keeps it open.
  TypeFileName(open, (Dir / "moved" / "no such file").string());
  ASSERT_TRUE(app->Press(open, {EnterKey}));
  HWND refusal = app->WaitForBox();
  ASSERT_TRUE(refusal);
  ASSERT_TRUE(app->Press(refusal, {EnterKey}));
  ASSERT_TRUE(app->WaitUntilGone(refusal));
  TypeFileName(open, moved.string());
  ASSERT_TRUE(app->Press(open, {EnterKey}));
  ASSERT_TRUE(app->WaitUntilGone(open));
  ASSERT_TRUE(app->WaitUntilIdle(dialog));
  EXPECT_EQ(TextOf(edit), moved.string());
  EXPECT_TRUE(::IsWindowVisible(dialog)) << "the Locate File dialog stays until Ok";

  ASSERT_TRUE(app->Press(dialog, {EnterKey}));
  EXPECT_TRUE(Begins(AnswerBox().Message, messages::FileRestored));
  EXPECT_TRUE(OutputIsOriginal());
  ASSERT_TRUE(app->Press(main, {Alt('E')}));
  ExpectEnds();
}

TEST_F(StubWineTest, CancelInTheLocateDialogNamesThePieceAndEnds) {
  Make(300'000, 3, "Cancel Me").AutoBuild = 1;
  Header.DeleteAfterBuild = 1;
  Write();
  fs::remove(Piece(2));
  Start(SelfPath());
  Window("Cancel Me");
  HWND dialog = Window("Locate File");
  ASSERT_TRUE(app->Press(dialog, {EscapeKey}));
  const BoxText box = AnswerBox();
  EXPECT_EQ(box.Caption, "Cancel Me");
  EXPECT_TRUE(Begins(box.Message, "photos.002 is missing"));
  ExpectEnds(1);
  // Nothing written, nothing deleted.
  EXPECT_TRUE(fs::is_empty(OutDir()));
  EXPECT_TRUE(fs::exists(Piece(1)));
  EXPECT_TRUE(fs::exists(Piece(3)));
}

// DLLs planted beside the self-build file and in its NAME.exe.local folder,
// under the names of the system DLLs that the stub loads at run time and of
// those that these load in turn, stay unused while About, Locate File and
// Browse run: the stub takes System32's.
TEST_F(StubWineTest, PlantedDllsAreNotLoaded) {
  Make(100'000, 1, "Planted");
  Write();
  fs::remove(Piece(1));  // the Locate File dialog, whose Browse loads comdlg32
  const std::vector<std::string> loadedByUs{"comctl32.dll", "comdlg32.dll"};
  // Not ole32, combase, rpcrt4, imm32 or version: Wine itself loads them as
  // the program starts, by a search that keeps the program's folder first
  // whatever the program has set (on Windows they are known DLLs, always
  // taken from System32, or not loaded at all).
  const std::vector<std::string> planted{"comctl32.dll", "comdlg32.dll", "oleaut32.dll", "shell32.dll",
                                         "shlwapi.dll",  "shcore.dll",   "uxtheme.dll",  "winspool.drv",
                                         "compstui.dll", "propsys.dll",  "windowscodecs.dll"};
  const fs::path local = Dir / "photos.exe.local";
  fs::create_directory(local);
  std::string overrides;
  for (const auto& name : planted) {
    fs::copy_file(wintest::BesideThisProgram("planted.dll"), Dir / name);
    fs::copy_file(wintest::BesideThisProgram("planted.dll"), local / name);
    overrides += (overrides.empty() ? "" : ",") + name;
  }
  // Wine prefers its own DLLs; told to prefer those on disk, it searches as
  // Windows does, and a program that loads the plain name takes the copy
  // beside it.
  ::SetEnvironmentVariableA("WINEDLLOVERRIDES", (overrides + "=n,b").c_str());
  struct Restore {
    ~Restore() { ::SetEnvironmentVariableA("WINEDLLOVERRIDES", nullptr); }
  } restore;
  fs::copy_file(wintest::BesideThisProgram("selfbuild_loadlibrary_probe.exe"), Dir / "probe.exe");
  for (const auto& name : planted) {
    Program probe((Dir / "probe.exe").string(), name);
    ASSERT_TRUE(probe.Started());
    EXPECT_EQ(probe.WaitForExit(), 0u) << "an unprotected program does not take the planted " << name;
  }

  // In its own folder, as when opened from Explorer.
  HWND main = StartIdle("Planted", Dir);
  ASSERT_TRUE(main);
  ASSERT_TRUE(app->Press(main, {Alt('A')}));
  EXPECT_EQ(AnswerBox().Caption, "Planted");
  ASSERT_TRUE(app->WaitUntilIdle(main));
  ASSERT_TRUE(app->Press(main, {Alt('B')}));
  HWND dialog = Window("Locate File");
  ASSERT_TRUE(app->Press(dialog, {Alt('B')}));
  HWND open = OpenFileDialog();
  ASSERT_TRUE(open);
  ASSERT_TRUE(app->WaitUntilIdle(open));
  const fs::path system = [] {
    char folder[MAX_PATH] = {};
    ::GetSystemDirectoryA(folder, MAX_PATH);
    return fs::path(folder);
  }();
  const std::vector<std::string> modules = app->Modules();
  for (const std::string& module : modules) {
    const fs::path folder = fs::path(module).parent_path();
    EXPECT_FALSE(fs::equivalent(folder, Dir) && !fs::equivalent(module, SelfPath())) << module;
    EXPECT_FALSE(fs::equivalent(folder, local)) << module;
  }
  for (const auto& name : loadedByUs) {
    std::string loaded;
    for (const std::string& module : modules)
      if (::lstrcmpiA(fs::path(module).filename().string().c_str(), name.c_str()) == 0) loaded = module;
    ASSERT_FALSE(loaded.empty()) << name << " is not loaded";
    EXPECT_TRUE(fs::equivalent(fs::path(loaded).parent_path(), system)) << loaded;
  }
  ASSERT_TRUE(app->Press(open, {EscapeKey}));
  ASSERT_TRUE(app->WaitUntilGone(open));
  ASSERT_TRUE(app->Press(dialog, {EscapeKey}));
  EXPECT_TRUE(Begins(AnswerBox().Message, "photos.001 is missing"));
  ExpectEnds(1);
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
  ExpectEnds(1);
}

// Build again after a good rebuild whose pieces were deleted: the question
// whether to replace the file comes first, No (Enter) keeps it; after Yes
// the Locate File dialog asks for the first piece, and Cancel names it,
// leaving the rebuilt file exactly as it was.
TEST_F(StubWineTest, CancelledSecondBuildKeepsTheRebuiltFile) {
  Make(300'000, 3, "Twice").AutoBuild = 1;
  Header.DeleteAfterBuild = 1;
  Write();
  Start(SelfPath());
  HWND main = Window("Twice");
  EXPECT_TRUE(Begins(AnswerBox().Message, messages::FileRestored));
  ASSERT_TRUE(app->WaitUntilIdle(main));
  ASSERT_TRUE(OutputIsOriginal());
  ASSERT_EQ(PieceFilesLeft(), 0);

  ASSERT_TRUE(app->Press(main, {Alt('B')}));
  BoxText question = AnswerBox();
  EXPECT_EQ(question.Message, "photos.bin already exists in " + OutDir().string() + ". Replace it?");
  ASSERT_TRUE(app->WaitUntilIdle(main));
  ExpectStillRunning();
  ASSERT_TRUE(app->Press(main, {Alt('B')}));
  AnswerBox(windriver::Key{'Y'});
  HWND dialog = Window("Locate File");
  ASSERT_TRUE(app->Press(dialog, {EscapeKey}));
  EXPECT_TRUE(Begins(AnswerBox().Message, "photos.001 is missing"));
  ExpectEnds(1);
  EXPECT_TRUE(OutputIsOriginal()) << "the rebuilt file was changed";
  EXPECT_EQ(wintest::EntriesIn(OutDir()), std::vector<std::string>{"photos.bin"}) << "a temporary file stayed";
}

// A Build To of a drive letter alone names that drive's current folder; the
// file goes where the folder was checked, not to the root of the drive.
TEST_F(StubWineTest, BuildToADriveLetterAlone) {
  Make(100'000, 1, "Drive Letter");
  Write();
  const std::string drive = OutDir().root_name().string();  // C:
  const fs::path atTheRoot = fs::path(drive + "\\photos.bin");
  fs::remove(atTheRoot);
  HWND main = StartIdle("Drive Letter", OutDir());
  ASSERT_TRUE(main);
  ::SendMessageA(ChildOf(main, "Edit"), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(drive.c_str()));
  ASSERT_TRUE(app->Press(main, {Alt('B')}));
  EXPECT_TRUE(Begins(AnswerBox().Message, messages::FileRestored));
  EXPECT_TRUE(OutputIsOriginal());
  EXPECT_FALSE(fs::exists(atTheRoot)) << "written to the root of the drive";
  fs::remove(atTheRoot);
  ASSERT_TRUE(app->Press(main, {Alt('E')}));
  ExpectEnds();
}

// A FileName that is the short 8.3 alias of another file in the folder would
// replace that file: refused with error 30, the file left as it was.
TEST_F(StubWineTest, ShortAliasOfAnotherFileGivesError30) {
  Make(100'000, 1, "Alias").AutoBuild = 1;
  const fs::path other = OutDir() / "Important Long Name.txt";
  const Bytes kept = Pattern(1000, 42);
  wintest::WriteFile(other, kept);
  char alias[MAX_PATH] = {};
  ASSERT_GT(::GetShortPathNameA(other.string().c_str(), alias, MAX_PATH), 0u);
  const std::string shortName = fs::path(alias).filename().string();
  ASSERT_NE(shortName, other.filename().string()) << "the file system gives no short names";
  Header.FileName.Assign(shortName);
  Write();
  Start(SelfPath());
  Window("Alias");
  EXPECT_TRUE(Begins(AnswerBox().Message, messages::Error30));
  ExpectEnds(1);
  EXPECT_EQ(ReadFile(other), kept);
  EXPECT_EQ(wintest::EntriesIn(OutDir()), std::vector<std::string>{other.filename().string()});
}

// A Build To folder, and a piece found with Locate File, deeper in the tree
// than MAX_PATH: the folder is found (no question to create it), the file
// rebuilt there and the piece read. (No system starts a program from that
// deep: the self-build file itself is read at such a path in RebuildTest.)
TEST_F(StubWineTest, PathsLongerThanMaxPath) {
  Make(300'000, 3, "Deep");
  Write();
  std::wstring deep = Dir.wstring();
  while (deep.size() < 280) {
    deep += L"\\a folder with a long name";
    ASSERT_TRUE(::CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr));
  }
  // The test's own file calls go through the prefix that lifts the limit.
  const fs::path movedPiece(L"\\\\?\\" + deep + L"\\second piece");
  fs::rename(Piece(2), movedPiece);
  HWND main = StartIdle("Deep");
  ASSERT_TRUE(main);
  const std::string buildTo = fs::path(deep).string();
  ASSERT_GT(buildTo.size(), std::size_t{MAX_PATH});
  ::SendMessageA(ChildOf(main, "Edit"), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(buildTo.c_str()));
  ASSERT_TRUE(app->Press(main, {Alt('B')}));
  HWND dialog = Window("Locate File");
  ASSERT_TRUE(app->WaitUntilIdle(dialog));
  const std::string piecePath = fs::path(deep + L"\\second piece").string();
  ::SendMessageA(ChildOf(dialog, "Edit"), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(piecePath.c_str()));
  ASSERT_TRUE(app->Press(dialog, {EnterKey}));
  EXPECT_TRUE(Begins(AnswerBox().Message, messages::FileRestored));
  EXPECT_EQ(ReadFile(fs::path(L"\\\\?\\" + deep + L"\\photos.bin")), Original);
  ASSERT_TRUE(app->Press(main, {Alt('E')}));
  ExpectEnds();
}

// Windows keeps COM and LPT with a superscript digit (Windows-1252 0xB9,
// 0xB2, 0xB3) and with 0 for devices: such a name is refused before
// anything is written.
TEST_F(StubWineTest, DeviceNameGivesError30AndEnds) {
  for (const char* name : {"COM\xB9", "lpt0.bin"}) {
    SCOPED_TRACE(name);
    Make(100'000, 1, "Device").AutoBuild = 1;
    Header.FileName.Assign(name);
    Write();
    Start(SelfPath());
    Window("Device");
    EXPECT_TRUE(Begins(AnswerBox().Message, messages::Error30));
    ExpectEnds(1);
    EXPECT_TRUE(fs::is_empty(OutDir()));
  }
}

TEST_F(StubWineTest, DeleteAfterBuild) {
  Make(300'000, 3, "Clean Up").AutoBuild = 1;
  Header.DeleteAfterBuild = 1;
  Write();
  Start(SelfPath());
  HWND main = Window("Clean Up");
  EXPECT_TRUE(Begins(AnswerBox().Message, messages::FileRestored));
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
  EXPECT_TRUE(Begins(AnswerBox().Message, messages::FileRestored));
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
  // Without its checksum file: the check has tests of its own.
  fs::remove(Dir / "photos.sha256");
  EXPECT_GT(PieceFilesLeft(), 1);
  HWND main = StartIdle("Made On Linux");
  ASSERT_TRUE(main);
  const std::string buildTo = OutDir().string();
  ::SendMessageA(ChildOf(main, "Edit"), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(buildTo.c_str()));
  ASSERT_TRUE(app->Press(main, {EnterKey}));
  EXPECT_TRUE(Begins(AnswerBox().Message, messages::FileRestored));
  EXPECT_TRUE(OutputIsOriginal());
  ASSERT_TRUE(app->Press(main, {Alt('E')}));
  ExpectEnds();
}

// --- Density of the screen ---

// The density Wine gives the programs started after this: each reads it
// once, when it starts.
void SetScreenDpi(DWORD dpi) {
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &key, nullptr),
            ERROR_SUCCESS);
  const LONG set = ::RegSetValueExA(key, "LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi);
  ::RegCloseKey(key);
  ASSERT_EQ(set, ERROR_SUCCESS);
}

// The density back to Wine's own, for the programs started after this test
// where one Wine server serves the whole run.
void ForgetScreenDpi() {
  HKEY key = nullptr;
  if (::RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  ::RegDeleteValueA(key, "LogPixels");
  ::RegCloseKey(key);
}

// This program reads the stub's windows in the screen's own pixels, as
// they are, not as the system would show them to a program unaware of the
// density.
void SeeRealPixels() {
  using SetContextFn = HANDLE(WINAPI*)(HANDLE);
  const auto setContext = reinterpret_cast<SetContextFn>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleA("user32.dll"), "SetThreadDpiAwarenessContext")));
  if (setContext) {
    setContext(reinterpret_cast<HANDLE>(-3));  // per monitor
  } else {
    ::SetProcessDPIAware();
  }
}

// The font a control of the stub shows its caption in at that density.
// WM_GETFONT names it, but a font belongs to the process that made it and
// cannot be read from here, so it is made again here the way the stub
// makes it: the system's message font at 8 points (the stub's own windows),
// or as the system sets it for that density (the message boxes).
HFONT FontAt(int dpi, bool stubWindow) {
  NONCLIENTMETRICSA metrics{};
  metrics.cbSize = offsetof(NONCLIENTMETRICSA, iPaddedBorderWidth);
  using ForDpiFn = BOOL(WINAPI*)(UINT, UINT, void*, UINT, UINT);
  const auto forDpi = reinterpret_cast<ForDpiFn>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleA("user32.dll"), "SystemParametersInfoForDpi")));
  NONCLIENTMETRICSW wide{};
  wide.cbSize = sizeof wide;
  LONG height = 0;
  if (forDpi && forDpi(SPI_GETNONCLIENTMETRICS, wide.cbSize, &wide, 0, static_cast<UINT>(dpi))) {
    height = wide.lfMessageFont.lfHeight;
  }
  EXPECT_TRUE(::SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0));
  LOGFONTA font = metrics.lfMessageFont;
  if (stubWindow) {
    font.lfHeight = -::MulDiv(8, dpi, 72);
    font.lfWeight = FW_NORMAL;
  } else {
    font.lfHeight = height ? height : ::MulDiv(font.lfHeight, dpi, 96);
  }
  return ::CreateFontIndirectA(&font);
}

// Every control of window shows its whole caption, measured with the font
// the control uses; every control lies inside the client area; the window
// fits on a 1280x1024 screen. stubWindow: one of the stub's own windows,
// not a system box.
void ExpectCaptionsFit(HWND window, int dpi, bool stubWindow) {
  const std::string name = TextOf(window);
  RECT outer{};
  ::GetWindowRect(window, &outer);
  EXPECT_LE(outer.right - outer.left, 1280) << name;
  EXPECT_LE(outer.bottom - outer.top, 1024) << name;
  RECT client{};
  ::GetClientRect(window, &client);
  HDC dc = ::GetDC(nullptr);
  HFONT font = FontAt(dpi, stubWindow);
  int checked = 0;
  for (HWND control : ChildrenOf(window)) {
    if (!::IsWindowVisible(control)) continue;
    const std::string cls = ClassOf(control);
    const std::string text = TextOf(control);
    const LONG style = ::GetWindowLongA(control, GWL_STYLE);
    RECT r{};
    ::GetWindowRect(control, &r);
    ::MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
    const std::string what = name + ": " + cls + " \"" + text + "\"";
    EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= client.right && r.bottom <= client.bottom)
        << what << " outside the window: " << r.left << "," << r.top << " " << r.right << "," << r.bottom;
    const bool isStatic = ::lstrcmpiA(cls.c_str(), "Static") == 0;
    const bool isButton = ::lstrcmpiA(cls.c_str(), "Button") == 0;
    if ((!isStatic && !isButton) || text.empty()) continue;
    HGDIOBJ old = ::SelectObject(dc, font);
    const int width = r.right - r.left, height = r.bottom - r.top;
    RECT need{0, 0, width, 0};
    const LONG kind = style & (isStatic ? SS_TYPEMASK : BS_TYPEMASK);
    if (isStatic && (kind == SS_LEFT || kind == SS_CENTER || kind == SS_RIGHT)) {
      // Wraps inside its width: every line within its height.
      ::DrawTextA(dc, text.c_str(), -1, &need, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS);
      EXPECT_LE(need.bottom, height) << what << ": lines cut off";
    } else {
      ::DrawTextA(dc, text.c_str(), -1, &need, DT_CALCRECT | DT_SINGLELINE);
      int extra = 0;
      if (isButton && (kind == BS_AUTOCHECKBOX || kind == BS_CHECKBOX)) {
        // The box as the system draws it, and half a digit's width after it.
        INT digit = 0;
        ::GetCharWidth32A(dc, '0', '0', &digit);
        extra = 12 * dpi / 96 + 1 + digit / 2;
      } else if (isButton) {
        extra = 4;  // the button's edges
      }
      EXPECT_LE(need.right + extra, width) << what << ": caption cut";
      EXPECT_LE(need.bottom, height) << what << ": caption cut";
    }
    ::SelectObject(dc, old);
    ++checked;
  }
  ::DeleteObject(font);
  ::ReleaseDC(nullptr, dc);
  EXPECT_GT(checked, 0) << name << ": no caption found";
}

// Every window and box the stub shows on its way: the main window, the
// question for a missing folder, the Locate File dialog over the main
// window, the error box after Cancel.
void StubWineTest::CheckDensity(int dpi) {
  struct Forget {
    ~Forget() { ForgetScreenDpi(); }
  } forget;
  SetScreenDpi(static_cast<DWORD>(dpi));
  SeeRealPixels();
  Make(100'000, 2, "Density");
  Header.TargetDir.Assign((OutDir() / "new").string());
  Header.DeleteAfterBuild = 1;
  Write();
  fs::remove(Piece(1));
  HWND main = StartIdle("Density");
  ASSERT_TRUE(main);
  RECT client{};
  ::GetClientRect(main, &client);
  EXPECT_GE(client.right, ::MulDiv(384, dpi, 96)) << "not scaled";
  EXPECT_GE(client.bottom, ::MulDiv(160, dpi, 96)) << "not scaled";
  ExpectCaptionsFit(main, dpi, true);

  ASSERT_TRUE(app->Press(main, {EnterKey}));
  HWND question = app->WaitForBox();
  ASSERT_TRUE(question);
  ASSERT_TRUE(app->WaitUntilIdle(question));
  ExpectCaptionsFit(question, dpi, false);
  ASSERT_TRUE(app->Press(question, {EnterKey}));  // Yes

  HWND dialog = Window("Locate File");
  ASSERT_TRUE(app->WaitUntilIdle(dialog));
  ExpectCaptionsFit(dialog, dpi, true);
  ASSERT_TRUE(app->Press(dialog, {EscapeKey}));
  HWND error = app->WaitForBox();
  ASSERT_TRUE(error);
  ASSERT_TRUE(app->WaitUntilIdle(error));
  ExpectCaptionsFit(error, dpi, false);
  EXPECT_TRUE(Begins(ReadBox(error).Message, "photos.001 is missing"));
  ASSERT_TRUE(app->Press(error, {EnterKey}));
  ExpectEnds(1);
}

// Densities Windows allows but no screen is made for: the layout is never
// smaller than at 96 dots per inch (the boxes and the text stay), and the
// window never larger than the work area (the buttons stay on the screen).
TEST_F(StubWineTest, ExtremeDensitiesKeepTheWindowReadableAndOnTheScreen) {
  for (const int dpi : {1, 500, 960}) {
    SCOPED_TRACE(dpi);
    SetScreenDpi(static_cast<DWORD>(dpi));
    SeeRealPixels();
    Make(100'000, 2, "Extreme");
    Write();
    HWND main = StartIdle("Extreme");
    ASSERT_TRUE(main);
    RECT work{}, outer{}, client{};
    ASSERT_TRUE(::SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0));
    ::GetWindowRect(main, &outer);
    ::GetClientRect(main, &client);
    EXPECT_LE(outer.right - outer.left, work.right - work.left);
    EXPECT_LE(outer.bottom - outer.top, work.bottom - work.top);
    EXPECT_GE(client.right, 384);
    EXPECT_GE(client.bottom, 160);
    for (const char* cls : {"Edit", "Button"}) {
      RECT r{};
      ::GetWindowRect(ChildOf(main, cls), &r);
      EXPECT_GE(r.right - r.left, 20) << cls;
      EXPECT_GE(r.bottom - r.top, 10) << cls;
    }
    ASSERT_TRUE(app->Press(main, {Alt('E')}));
    ExpectEnds();
  }
}

// 100%, 125%, 150% and 200%.
TEST_F(StubWineTest, CaptionsFitAt96Dpi) { CheckDensity(96); }
TEST_F(StubWineTest, CaptionsFitAt120Dpi) { CheckDensity(120); }
TEST_F(StubWineTest, CaptionsFitAt144Dpi) { CheckDensity(144); }
TEST_F(StubWineTest, CaptionsFitAt192Dpi) { CheckDensity(192); }

// A description as long as the header holds (255 bytes, three lines) is
// shown whole: the label grows down to its wrapped lines, the window with it.
void StubWineTest::CheckLongDescription(int dpi) {
  SetScreenDpi(static_cast<DWORD>(dpi));
  SeeRealPixels();
  Make(10'000, 1, "Long Description");
  const std::string info =
      "Photos from the summer trip to the coast: 212 pictures in full resolution, with the map of the route and a "
      "list of the places we stayed at.\r\nChoose a folder below and press Build to put them together again; tick "
      "Delete After Build to remove pieces.\r\n- Ana";
  ASSERT_EQ(info.size(), 255u);
  Header.Info.Assign(info);
  Write();
  HWND main = StartIdle("Long Description");
  ASSERT_TRUE(main);
  HWND label = nullptr;
  for (HWND control : ChildrenOf(main))
    if (TextOf(control).find("- Ana") != std::string::npos) label = control;
  ASSERT_TRUE(label) << "no control holds the description's last line";
  ExpectCaptionsFit(main, dpi, true);
  ASSERT_TRUE(app->Press(main, {Alt('E')}));
  ExpectEnds();
}

TEST_F(StubWineTest, LongDescriptionShownWholeAt96Dpi) { CheckLongDescription(96); }
TEST_F(StubWineTest, LongDescriptionShownWholeAt192Dpi) { CheckLongDescription(192); }

}  // namespace

// Not a test: the pictures of the windows for the documentation, taken on
// the display the program runs on (see make-windows-screenshots.sh), at the
// screen density SELFBUILD_SCREENSHOTS_DPI gives (96 when unset); at
// another density the names end in its scale ("-150" at 144).
TEST_F(StubWineTest, DISABLED_Screenshots) {
  const char* folder = std::getenv("SELFBUILD_SCREENSHOTS");
  ASSERT_TRUE(folder && *folder) << "SELFBUILD_SCREENSHOTS names the folder for the pictures";
  std::string suffix;
  if (const char* dpiText = std::getenv("SELFBUILD_SCREENSHOTS_DPI")) {
    const int dpi = std::atoi(dpiText);
    ASSERT_GE(dpi, 96) << "SELFBUILD_SCREENSHOTS_DPI: " << dpiText;
    SetScreenDpi(static_cast<DWORD>(dpi));
    SeeRealPixels();
    if (dpi != 96) suffix = "-" + std::to_string(dpi * 100 / 96);
  }
  auto save = [&](std::initializer_list<HWND> windows, const std::string& base) {
    const std::string name = base + suffix + ".bmp";
    RECT area{LONG_MAX, LONG_MAX, LONG_MIN, LONG_MIN};
    for (HWND window : windows) {
      RECT r{};
      ASSERT_TRUE(::GetWindowRect(window, &r));
      area = {std::min(area.left, r.left), std::min(area.top, r.top), std::max(area.right, r.right),
              std::max(area.bottom, r.bottom)};
    }
    ::Sleep(500);  // let the last repaint reach the screen
    ASSERT_TRUE(SaveScreenImage(area, (fs::path(folder) / name).string()));
  };
  // Where a download would be.
  fs::remove_all(Dir);
  Dir = "C:\\Downloads";
  fs::create_directories(OutDir());
  Make(2'000'000, 3, "Holiday Photos");
  Header.Info.Assign("Photos from the trip to the coast, cut into four pieces.\r\n\r\n"
                     "Press Build to put them back together.");
  Header.TargetDir.Assign("C:\\Rebuilt\\Photos");
  Header.DeleteAfterBuild = 1;
  Write();
  fs::remove(Piece(2));
  HWND main = StartIdle("Holiday Photos");
  ASSERT_TRUE(main);
  save({main}, "windows-main-window");

  ASSERT_TRUE(app->Press(main, {EnterKey}));
  HWND box = app->WaitForBox();
  ASSERT_TRUE(box);
  save({main, box}, "windows-message-box");
  ASSERT_TRUE(app->Press(box, {EnterKey}));  // Yes: the folder is made

  HWND dialog = Window("Locate File");
  ASSERT_TRUE(app->WaitUntilIdle(dialog));
  save({main, dialog}, "windows-locate-file");
  ASSERT_TRUE(app->Press(dialog, {EscapeKey}));
  AnswerBox();
  ExpectEnds(1);  // error 30 ends it
}
