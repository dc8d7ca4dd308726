// The main window on the scripted backend: start-up, the header shown once,
// the Build command with its Stop, About and Exit during a rebuild, and the
// end of the program after a failure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <tuple>

#include "UiFixture.h"
#include "platform/Hash.h"
#include "rebuild/Messages.h"
#include "ui/AppIcon.h"

namespace uitest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string Info(std::string_view caption, std::string_view text) {
  return "info [" + std::string(caption) + "] " + std::string(text);
}

// Said after every rebuild that ended without placing the file.
const std::string NothingWritten = "\nNothing was written under the name photo.jpg.";

// Sets an environment variable for one test.
class ScopedEnv {
 public:
  ScopedEnv(const char* variable, const std::string& value) : name(variable) {
    if (const char* old = std::getenv(name)) previous = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (previous)
      ::setenv(name, previous->c_str(), 1);
    else
      ::unsetenv(name);
  }

 private:
  const char* name;
  std::optional<std::string> previous;
};

// --- Start-up and the header ---

class MainFormTest : public UiTest {};

TEST_F(MainFormTest, BareStubShowsError10UnderTheStartupTitleThenEnds) {
  WriteFile(SelfPath(), FakeStub(StubSize));
  EXPECT_EQ(RunSelfBuild(app, {SelfPath().string(), StubSize}), 1);
  EXPECT_THAT(Shown(), ElementsAre(Info("Korvane - Self Extract", messages::Error10), "quit requested"));
  EXPECT_TRUE(app.Ended());
  // The header was applied all the same, with its defaults.
  EXPECT_EQ(app.Title(), "Brenvix Korvane - Self Build");
}

TEST_F(MainFormTest, FailedLoadStillAppliesWhatWasRead) {
  // The file ends 100 bytes into the header: the title and the start of the
  // description arrived, the rest (AutoBuild included) stays zero.
  Header.AutoBuild = 1;
  const Bytes stub = FakeStub(StubSize);
  Bytes head = HeaderBytes(Header);
  head.resize(100);
  WriteFile(SelfPath(), Concat({&stub, &head}));
  Create();
  program->Run();
  EXPECT_THAT(Shown(), ElementsAre(Info("Korvane - Self Extract", messages::Error10), "quit requested"));
  EXPECT_EQ(MainWindow().Caption(), "Holiday");
  EXPECT_EQ(Main().DetailLbl->Caption(), "Pictures");
  EXPECT_EQ(Main().Edit->Text(), TempFolder());
  EXPECT_FALSE(Main().DelChk->Checked());
  EXPECT_FALSE(std::filesystem::exists(Output()));
  EXPECT_TRUE(app.Ended());
}

// A file cut off one byte before the header's end still carries AutoBuild.
// The program is ending with error 10; a rebuild from that header would
// truncate a file rebuilt earlier under the same name, then fail.
TEST_F(MainFormTest, NoAutomaticBuildAfterAFailedLoad) {
  Header.AutoBuild = 1;
  const Bytes stub = FakeStub(StubSize);
  Bytes head = HeaderBytes(Header);
  head.resize(HeaderSize - 1);
  WriteFile(SelfPath(), Concat({&stub, &head}));
  const Bytes earlier = Pattern(1000, 7);
  WriteFile(Output(), earlier);
  Create();
  program->Run();
  EXPECT_THAT(Shown(), ElementsAre(Info("Korvane - Self Extract", messages::Error10), "quit requested"));
  EXPECT_EQ(Main().Edit->Text(), OutDir().string());
  EXPECT_EQ(ReadFile(Output()), earlier);
  EXPECT_TRUE(app.Ended());
}

TEST_F(MainFormTest, HeaderIsShownAtTheFirstActivation) {
  Header.Info.Assign("Line one\r\nLine two & more\rLine three");
  Header.DeleteAfterBuild = 2;
  Create();
  EXPECT_EQ(app.Title(), "Korvane - Self Extract");
  EXPECT_EQ(MainWindow().Caption(), "Brenvix Korvane - Self Build");
  EXPECT_EQ(Main().DetailLbl->Caption(), "");
  Start();
  EXPECT_EQ(app.Title(), "Holiday");
  EXPECT_EQ(MainWindow().Caption(), "Holiday");
  EXPECT_EQ(Main().DetailLbl->Caption(), "Line one\nLine two & more\nLine three");
  EXPECT_EQ(Main().Edit->Text(), OutDir().string());
  EXPECT_TRUE(Main().DelChk->Checked());
  EXPECT_TRUE(Main().Edit->HasFocus());
  EXPECT_TRUE(app.AppIcon().has_value());
  EXPECT_THAT(Shown(), IsEmpty());
  EXPECT_FALSE(app.Ended());
  ExpectIdle();
}

TEST_F(MainFormTest, EmptyTitleAndFolderGetTheirDefaults) {
  Header.Title.Assign("");
  Header.TargetDir.Assign("");
  app.Post([this] { Click(*Main().AboutBtn); });
  Start();
  EXPECT_EQ(MainWindow().Caption(), "Brenvix Korvane - Self Build");
  EXPECT_EQ(Main().Edit->Text(), TempFolder());
  ASSERT_EQ(Shown().size(), 1u);
  EXPECT_EQ(Shown()[0].rfind(Info("Brenvix Korvane - Self Build", "Korvane\nVersion 0.10\n\n"), 0), 0u)
      << Shown()[0];
}

// The default Build To is the temporary folder whole, however long, and
// as its bytes stand: cut after 80 bytes, the first folder below would be
// its parent, and the second would end inside a character.
TEST_F(MainFormTest, TheDefaultFolderIsTheTemporaryFolderWhole) {
  const std::string base = ShortDir.string() + "/";
  const std::string parent = base + std::string(79 - base.size(), 'p') + "/";
  ASSERT_EQ(parent.size(), 80u);
  std::string accented = base + std::string(79 - base.size(), 'a');
  accented += "\xC3\xA9\xE9/";  // a character across byte 80, then a byte that is not UTF-8
  for (const std::string& temp : {parent + "child/", accented}) {
    SCOPED_TRACE(temp);
    ScopedEnv tmp("TMPDIR", temp);
    std::filesystem::create_directories(temp);
    Header.TargetDir.Assign("");
    Header.AutoBuild = 1;
    WriteFiles();
    ScriptedApplication fresh;
    SelfBuildProgram run(fresh, {SelfPath().string(), StubSize});
    run.Run();
    EXPECT_EQ(run.MainForm().Edit->Text(), temp);
    EXPECT_THAT(fresh.Log, ElementsAre("busy on", "busy off", Restored("", temp + "photo.jpg")));
    EXPECT_TRUE(SameBytes(ReadFile(temp + "photo.jpg"), Original));
  }
  EXPECT_FALSE(std::filesystem::exists(parent + "photo.jpg"));
}

TEST_F(MainFormTest, AnsiHeaderTextIsShownAndUsedAsUtf8) {
  Header.Title.Assign("Caf\xE9");
  Header.Info.Assign("\x93Hi\x94");
  Header.FileName.Assign("r\xE9sum\xE9.txt");
  Header.AutoBuild = 1;
  Start();
  EXPECT_EQ(MainWindow().Caption(), "Caf\xC3\xA9");
  EXPECT_EQ(Main().DetailLbl->Caption(), "\xE2\x80\x9CHi\xE2\x80\x9D");
  EXPECT_TRUE(SameBytes(ReadFile(OutDir() / "r\xC3\xA9sum\xC3\xA9.txt"), Original));
}

TEST_F(MainFormTest, HeaderIsAppliedOnceNotAfterEveryBox) {
  Header.AutoBuild = 1;
  const std::string typed = (Dir / "typed").string();
  app.PostWhenIdle([&] { Type(*Main().Edit, typed); });
  app.PostWhenIdle([this] { Click(*Main().AboutBtn); });
  app.PostWhenIdle([this] { Toggle(*Main().DelChk); });
  Start();
  EXPECT_EQ(Main().Edit->Text(), typed);
  EXPECT_TRUE(Main().DelChk->Checked());
  const auto shown = Shown();
  EXPECT_EQ(std::count(shown.begin(), shown.end(), Restored()), 1);
}

// --- The Build command ---

TEST_F(MainFormTest, AutomaticBuildRunsInsideTheFirstActivation) {
  Header.AutoBuild = 1;
  bool windowUp = false;
  app.WhileInfoShown = [&](std::string_view) { windowUp = MainWindow().Shown(); };
  Start();
  EXPECT_THAT(app.Log, ElementsAre("busy on", "busy off", Restored()));
  EXPECT_TRUE(windowUp);
  EXPECT_TRUE(SameBytes(ReadFile(Output()), Original));
  EXPECT_EQ(Main().Session.UsedPieces, (std::vector<std::string>{Piece(1).string(), Piece(2).string()}));
  EXPECT_FALSE(app.Ended());
  ExpectIdle();
}

TEST_F(MainFormTest, NothingHappensUntilBuildIsPressed) {
  Start();
  EXPECT_THAT(app.Log, IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(Output()));
}

TEST_F(MainFormTest, BuildByClickOrByEnterInTheBuildToBox) {
  for (const bool byEnter : {false, true}) {
    SCOPED_TRACE(byEnter ? "Enter" : "click");
    ScriptedApplication fresh;
    std::filesystem::remove(Output());
    SelfBuildProgram run(fresh, {SelfPath().string(), StubSize});
    if (!std::filesystem::exists(SelfPath())) WriteFiles();
    fresh.Post([&] {
      ASSERT_TRUE(run.MainForm().Edit->HasFocus());
      if (byEnter)
        PressEnter(run.MainForm().Window());
      else
        Click(*run.MainForm().BuildBtn);
    });
    run.Run();
    EXPECT_THAT(fresh.Log, ElementsAre("busy on", "busy off", Restored()));
    EXPECT_TRUE(SameBytes(ReadFile(Output()), Original));
  }
}

std::string Replace(const std::filesystem::path& folder, const char* answer) {
  return "ask [Holiday] photo.jpg already exists in " + folder.string() + ". Replace it? [No by default] -> " + answer;
}

// A file the user has under the name is replaced only after a Yes, which
// is not the default, with Auto Build as after a press; No returns to the
// window with nothing written and the focus in Build To.
TEST_F(MainFormTest, AnExistingFileIsReplacedOnlyAfterYes) {
  for (const bool autoBuild : {false, true}) {
    for (const bool yes : {false, true}) {
      SCOPED_TRACE(std::string(autoBuild ? "Auto Build, " : "press, ") + (yes ? "Yes" : "No"));
      Header.AutoBuild = autoBuild ? 1 : 0;
      WriteFiles();
      const Bytes mine = ToBytes("the user's own file");
      WriteFile(Output(), mine);
      ScriptedApplication fresh;
      fresh.YesNoAnswers = {yes};
      SelfBuildProgram run(fresh, {SelfPath().string(), StubSize});
      if (!autoBuild) fresh.Post([&] { Click(*run.MainForm().BuildBtn); });
      run.Run();
      std::vector<std::string> expected{Replace(OutDir(), yes ? "Yes" : "No")};
      if (yes) expected.push_back(Restored());
      std::vector<std::string> shown;
      for (const auto& line : fresh.Log)
        if (line.rfind("busy", 0) != 0) shown.push_back(line);
      EXPECT_EQ(shown, expected);
      if (yes) {
        EXPECT_TRUE(SameBytes(ReadFile(Output()), Original));
      } else {
        EXPECT_EQ(ReadFile(Output()), mine);
        EXPECT_TRUE(run.MainForm().Edit->HasFocus());
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(OutDir()), {}), 1);
      }
      EXPECT_FALSE(fresh.Ended());
      EXPECT_EQ(run.MainForm().BuildBtn->Caption(), "&Build");
    }
  }
}

// "~" and "~/..." in Build To are the home folder, as in the terminal; no
// folder named "~" is made in the current folder.
TEST_F(MainFormTest, TildeInBuildToIsTheHomeFolder) {
  const std::filesystem::path home = ShortDir / "home";
  std::filesystem::create_directory(home);
  ScopedEnv variable("HOME", home.string());
  app.YesNoAnswers = {true};  // create ~/restored
  app.Post([this] {
    Type(*Main().Edit, "~/restored");
    Click(*Main().BuildBtn);
  });
  Start();
  EXPECT_THAT(Shown(), ElementsAre("ask [Holiday] " + std::string(messages::AskBuildDir) + " -> Yes",
                                   Restored("", home / "restored" / "photo.jpg")));
  EXPECT_TRUE(SameBytes(ReadFile(home / "restored" / "photo.jpg"), Original));
  EXPECT_FALSE(std::filesystem::exists("~"));
}

// No question where no file has the name when the rebuild starts; one that
// appears under it meanwhile is not replaced, and nothing else is either.
TEST_F(MainFormTest, AFileThatAppearsDuringTheRebuildIsNotReplaced) {
  Header.AutoBuild = 1;
  const Bytes theirs = ToBytes("written by another program meanwhile");
  app.AtPause(2, [&] { WriteFile(Output(), theirs); });
  Start();
  EXPECT_THAT(Shown(), ElementsAre(Info("Holiday", messages::Error30) + NothingWritten, "quit requested"));
  EXPECT_EQ(ReadFile(Output()), theirs);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(OutDir()), {}), 1);
}

struct RefusalCase {
  const char* Name;
  std::string BuildTo;  // below the test folder; "" for an empty box
  std::vector<bool> Answers;
  std::vector<std::string> Expected;
};

class FolderRefusalTest : public UiTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(FolderRefusalTest, LeavesTheWindowIdleWithTheFocusInBuildTo) {
  const RefusalCase& c = GetParam();
  const std::string buildTo = c.BuildTo.empty() ? "" : (Dir / c.BuildTo).string();
  WriteFiles();
  WriteFile(Dir / "blocker", ToBytes("a file where a folder would go"));
  const TreeSnapshot before = SnapshotTree(Dir);
  app.YesNoAnswers.assign(c.Answers.begin(), c.Answers.end());
  app.Post([&] {
    Type(*Main().Edit, buildTo);
    Click(*Main().BuildBtn);
  });
  Start();
  EXPECT_THAT(Shown(), ::testing::ElementsAreArray(c.Expected));
  EXPECT_TRUE(Main().Edit->HasFocus());
  EXPECT_FALSE(app.QuitRequested());
  EXPECT_EQ(SnapshotTree(Dir), before);
  ExpectIdle();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FolderRefusalTest,
    ::testing::Values(
        RefusalCase{"EmptyBox", "", {}, {Info("Holiday", messages::NoTargetDir)}},
        RefusalCase{"AnsweredNo", "missing/deeper", {false},
                    {"ask [Holiday] " + std::string(messages::AskBuildDir) + " -> No"}},
        RefusalCase{"FileInTheWay", "blocker/sub", {true},
                    {"ask [Holiday] " + std::string(messages::AskBuildDir) + " -> Yes",
                     Info("Holiday", messages::UnableToBuildDir)}}),
    [](const auto& test) { return std::string(test.param.Name); });

TEST_F(MainFormTest, MissingFolderIsCreatedOnYesAndTheBuildGoesOn) {
  Header.TargetDir.Assign((ShortDir / "new" / "deeper").string());
  Header.AutoBuild = 1;
  app.YesNoAnswers = {true};
  Start();
  EXPECT_THAT(Shown(), ElementsAre("ask [Holiday] " + std::string(messages::AskBuildDir) + " -> Yes",
                                   Restored("", ShortDir / "new" / "deeper" / "photo.jpg")));
  EXPECT_TRUE(SameBytes(ReadFile(ShortDir / "new" / "deeper" / "photo.jpg"), Original));
}

class StopTest : public UiTest, public ::testing::WithParamInterface<int> {};

// Whenever Stop is pressed before the file is placed, nothing is placed,
// nothing is left under the name or beside it, and no piece is deleted;
// a file the user had under the name (replaced on Yes) stays as it was.
TEST_P(StopTest, StopAtEachPauseEndsTheRebuildAndKeepsThePieces) {
  for (const bool hadFile : {false, true}) {
    SCOPED_TRACE(hadFile ? "a file had the name" : "no file had the name");
    Header.AutoBuild = 1;
    Header.DeleteAfterBuild = 1;
    WriteFiles();
    std::filesystem::remove_all(OutDir());
    std::filesystem::create_directory(OutDir());
    const Bytes mine = ToBytes("mine");
    if (hadFile) WriteFile(Output(), mine);
    ScriptedApplication fresh;
    fresh.YesNoAnswers = {true};
    SelfBuildProgram run(fresh, {SelfPath().string(), StubSize});
    fresh.AtPause(GetParam(), [&] {
      EXPECT_EQ(run.MainForm().BuildBtn->Caption(), "&Stop");
      Click(*run.MainForm().BuildBtn);
    });
    run.Run();
    EXPECT_EQ(fresh.Log.back(), Info("Holiday", messages::Terminated) + NothingWritten);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(OutDir()), {}), hadFile ? 1 : 0);
    if (hadFile) {
      EXPECT_EQ(ReadFile(Output()), mine);
    }
    EXPECT_TRUE(std::filesystem::exists(Piece(1)));
    EXPECT_TRUE(std::filesystem::exists(Piece(2)));
    EXPECT_TRUE(run.MainForm().Session.StopRequested);
    EXPECT_FALSE(fresh.Ended());
    EXPECT_EQ(run.MainForm().BuildBtn->Caption(), "&Build");
    EXPECT_FALSE(fresh.Busy());
  }
}

// Pause 1 comes before the first piece, pause n + 1 before piece file n,
// and pause 4 after the last piece, before the file is placed.
INSTANTIATE_TEST_SUITE_P(Pauses, StopTest, ::testing::Values(1, 2, 3, 4));

TEST_F(MainFormTest, EnterDuringARebuildPressesStop) {
  app.Post([this] { PressEnter(Main().Window()); });  // Build, from the Build To box
  app.AtPause(2, [this] { PressEnter(Main().Window()); });
  Start();
  EXPECT_THAT(Shown(), ElementsAre(Info("Holiday", messages::Terminated) + NothingWritten));
}

TEST_F(MainFormTest, StopThenBuildAgainMakesAFreshRebuild) {
  Header.AutoBuild = 1;
  app.AtPause(2, [this] { Click(*Main().BuildBtn); });
  app.PostWhenIdle([this] { Click(*Main().BuildBtn); });
  Start();
  EXPECT_THAT(Shown(), ElementsAre(Info("Holiday", messages::Terminated) + NothingWritten, Restored()));
  EXPECT_TRUE(SameBytes(ReadFile(Output()), Original));
}

TEST_F(MainFormTest, BuildPressedInThePauseOfAnEndingRebuildIsIgnored) {
  Header.AutoBuild = 1;
  app.AtPause(2, [this] {
    Click(*Main().BuildBtn);  // Stop
    Click(*Main().BuildBtn);  // reads Build again, but the rebuild is still ending
  });
  Start();
  EXPECT_THAT(Shown(), ElementsAre(Info("Holiday", messages::Terminated) + NothingWritten));
  EXPECT_FALSE(std::filesystem::exists(Output()));
  EXPECT_FALSE(app.QuitRequested());
  ExpectIdle();
}

// The button reads Build as soon as the rebuild has ended.
TEST_F(MainFormTest, WhileFileRestoredIsShownTheBarIsFullAndTheButtonReadsBuild) {
  Header.AutoBuild = 1;
  app.WhileInfoShown = [this](std::string_view) {
    EXPECT_GE(Main().ProgressBar->Position(), Main().ProgressBar->Max());
    EXPECT_EQ(Main().ProgressBar->Max(), static_cast<std::int32_t>(Original.size()));
    EXPECT_EQ(Main().BuildBtn->Caption(), "&Build");
    EXPECT_FALSE(app.Busy());
  };
  Start();
  ExpectIdle();
}

struct DeleteCase {
  const char* Name;
  std::uint8_t HeaderSays;
  bool ToggleDuringRebuild;
  bool Deleted;
};

class DeleteAfterBuildTest : public UiTest, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteAfterBuildTest, TheBoxAsItStandsAfterTheRebuildDecides) {
  const DeleteCase& c = GetParam();
  Header.AutoBuild = 1;
  Header.DeleteAfterBuild = c.HeaderSays;
  if (c.ToggleDuringRebuild) app.AtPause(2, [this] { Toggle(*Main().DelChk); });
  Start();
  EXPECT_THAT(Shown(), ElementsAre(Restored(c.Deleted ? "\nDeleted pack.001 to pack.002." : "")));
  EXPECT_EQ(std::filesystem::exists(Piece(1)), !c.Deleted);
  EXPECT_EQ(std::filesystem::exists(Piece(2)), !c.Deleted);
  EXPECT_TRUE(std::filesystem::exists(SelfPath()));
  EXPECT_TRUE(SameBytes(ReadFile(Output()), Original));
}

INSTANTIATE_TEST_SUITE_P(Cases, DeleteAfterBuildTest,
                         ::testing::Values(DeleteCase{"Ticked", 1, false, true},
                                           DeleteCase{"Unticked", 0, false, false},
                                           DeleteCase{"UntickedDuringRebuild", 1, true, false},
                                           DeleteCase{"TickedDuringRebuild", 0, true, true}),
                         [](const auto& test) { return std::string(test.param.Name); });

TEST_F(MainFormTest, AboutDuringARebuildShowsItsBoxAndTheRebuildGoesOn) {
  Header.AutoBuild = 1;
  app.AtPause(2, [this] { Click(*Main().AboutBtn); });
  Start();
  const std::string about = Info("Holiday", "Korvane\nVersion 0.10\n\n") +
                            "Rebuilds a file from the pieces it was cut into.\n"
                            "Copyright (c) 2026 the Korvane Self-Build developers.\n"
                            "Free software under the MIT License: use it, and send it\n"
                            "on inside self-build files, without further conditions.";
  EXPECT_THAT(Shown(), ElementsAre(about, Restored()));
  EXPECT_TRUE(SameBytes(ReadFile(Output()), Original));
}

TEST_F(MainFormTest, PressesOnTheMainWindowAreBlockedWhileABoxIsUp) {
  Header.AutoBuild = 1;
  app.WhileInfoShown = [this](std::string_view) {
    Click(*Main().BuildBtn);
    Click(*Main().ExitBtn);
  };
  Start();
  EXPECT_THAT(Shown(), ElementsAre(Restored(), "ignored click &Build", "ignored click &Exit"));
  EXPECT_FALSE(app.QuitRequested());
}

struct EndCase {
  const char* Name;
  bool ByFrame;         // the close box instead of Exit
  bool SecondMissing;   // piece .002 goes during the rebuild: its dialog closes at once
};

class EndDuringRebuildTest : public UiTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndDuringRebuildTest, TheRebuildEndsAndReportsFirstThenTheProgramEnds) {
  const EndCase& c = GetParam();
  Header.AutoBuild = 1;
  WriteFiles();
  app.AtPause(2, [&] {
    if (c.SecondMissing) std::filesystem::remove(Piece(2));
    if (c.ByFrame)
      CloseFromFrame(Main().Window());
    else
      Click(*Main().ExitBtn);
  });
  Start();
  if (c.SecondMissing) {
    EXPECT_THAT(Shown(), ElementsAre("quit requested", "modal [Locate File] closed at once",
                                     Info("Holiday", messages::Error30) + NothingWritten));
    EXPECT_FALSE(std::filesystem::exists(Output()));
  } else {
    EXPECT_THAT(Shown(), ElementsAre("quit requested", Restored()));
    EXPECT_TRUE(SameBytes(ReadFile(Output()), Original));
  }
  EXPECT_TRUE(app.Ended());
}

INSTANTIATE_TEST_SUITE_P(Cases, EndDuringRebuildTest,
                         ::testing::Values(EndCase{"Exit", false, false}, EndCase{"CloseBox", true, false},
                                           EndCase{"ExitThenMissingPiece", false, true}),
                         [](const auto& test) { return std::string(test.param.Name); });

TEST_F(MainFormTest, ExitAndTheCloseBoxEndTheProgramWhenIdle) {
  for (const bool byFrame : {false, true}) {
    ScriptedApplication fresh;
    SelfBuildProgram run(fresh, {SelfPath().string(), StubSize});
    fresh.Post([&] {
      if (byFrame)
        CloseFromFrame(run.MainForm().Window());
      else
        Click(*run.MainForm().ExitBtn);
    });
    fresh.Post([&] { ADD_FAILURE() << "an event ran after the quit request"; });
    if (!std::filesystem::exists(SelfPath())) WriteFiles();
    run.Run();
    EXPECT_TRUE(fresh.Ended());
  }
}

// The exit status tells whatever started the program whether an error
// message ended it (1) or the user did, with Exit or the close box (0).
enum class Ending {
  Error10NoHeader,
  Error11SelfBuildFileGone,
  Error30PieceNotLocated,
  Error30RefusedName,
  ExitAfterRebuild,
  CloseBoxAfterStop,
  ExitDuringRebuildThenPieceMissing,
};

struct ExitCase {
  const char* Name;
  Ending How;
  std::string_view LastMessage;  // how the last box shown begins
  int Status;
};

class ExitStatusTest : public UiTest, public ::testing::WithParamInterface<ExitCase> {
 protected:
  // RunSelfBuild makes the windows itself: they are found on the application.
  ScriptedForm& MainOfApp() { return *app.Forms().front(); }
  void Press(std::string_view caption) {
    for (const auto& control : MainOfApp().Controls())
      if (auto* button = dynamic_cast<gui::scripted::ScriptedButton*>(control.get()))
        if (button->Caption() == caption) return Click(*button);
    ADD_FAILURE() << "no button " << caption;
  }
};

TEST_P(ExitStatusTest, SaysWhetherAnErrorEndedTheProgram) {
  switch (GetParam().How) {
    case Ending::Error10NoHeader:
      WriteFile(SelfPath(), FakeStub(StubSize));
      break;
    case Ending::Error11SelfBuildFileGone:
      WriteFiles();
      app.PostWhenIdle([this] {
        std::filesystem::remove(SelfPath());
        Press("&Build");
      });
      break;
    case Ending::Error30PieceNotLocated:
      WriteFiles();
      std::filesystem::remove(Piece(2));
      app.ModalScripts.push_back([](ScriptedForm& dialog) { CloseFromFrame(dialog); });
      app.PostWhenIdle([this] { Press("&Build"); });
      break;
    case Ending::Error30RefusedName:
      Header.FileName.Assign("photo\x81.jpg");
      Header.AutoBuild = 1;
      WriteFiles();
      break;
    case Ending::ExitAfterRebuild:
      Header.AutoBuild = 1;
      WriteFiles();
      app.PostWhenIdle([this] { Press("&Exit"); });
      break;
    case Ending::CloseBoxAfterStop:
      WriteFiles();
      app.PostWhenIdle([this] { Press("&Build"); });
      app.AtPause(2, [this] { Press("&Stop"); });
      app.PostWhenIdle([this] { CloseFromFrame(MainOfApp()); });
      break;
    case Ending::ExitDuringRebuildThenPieceMissing:
      Header.AutoBuild = 1;
      WriteFiles();
      app.AtPause(2, [this] {
        std::filesystem::remove(Piece(2));
        Press("&Exit");
      });
      break;
  }
  EXPECT_EQ(RunSelfBuild(app, {SelfPath().string(), StubSize}), GetParam().Status);
  std::string lastBox;
  for (const std::string& line : Shown())
    if (line.starts_with("info [")) lastBox = line.substr(line.find("] ") + 2);
  EXPECT_TRUE(lastBox.starts_with(GetParam().LastMessage)) << ::testing::PrintToString(Shown());
  EXPECT_TRUE(app.Ended());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExitStatusTest,
    ::testing::Values(
        ExitCase{"Error10NoHeader", Ending::Error10NoHeader, messages::Error10, 1},
        ExitCase{"Error11SelfBuildFileGone", Ending::Error11SelfBuildFileGone, messages::Error11, 1},
        ExitCase{"PieceNotLocated", Ending::Error30PieceNotLocated, "pack.002 is missing", 1},
        ExitCase{"Error30RefusedName", Ending::Error30RefusedName, messages::Error30, 1},
        ExitCase{"ExitAfterRebuild", Ending::ExitAfterRebuild, messages::FileRestored, 0},
        ExitCase{"CloseBoxAfterStop", Ending::CloseBoxAfterStop, messages::Terminated, 0},
        // A piece that goes during the rebuild is asked for; the quit closes
        // the Locate File dialog at once: the rebuild fails with error 30,
        // and the file is not whole.
        ExitCase{"ExitDuringRebuildThenPieceMissing", Ending::ExitDuringRebuildThenPieceMissing, messages::Error30, 1}),
    [](const auto& test) { return std::string(test.param.Name); });

TEST_F(MainFormTest, EscapeClosesTheIdleWindowAndIsIgnoredDuringARebuild) {
  Header.AutoBuild = 1;
  app.AtPause(2, [this] { PressEscape(Main().Window()); });
  app.PostWhenIdle([this] { PressEscape(Main().Window()); });
  Start();
  EXPECT_THAT(Shown(), ElementsAre(Restored(), "quit requested"));
  EXPECT_TRUE(app.Ended());
}

// A set whose sizes cannot add up to the header's is named before anything
// is written, and no piece is asked for that never existed.
enum class Spoil { SelfBuildFileCutOff, LastPieceTooLong, FirstPieceTooLong };

struct SizesCase {
  const char* Name;
  Spoil How;
  std::string Message;
};

class SetSizesTest : public UiTest, public ::testing::WithParamInterface<SizesCase> {};

TEST_P(SetSizesTest, AreNamedBeforeAnythingIsWritten) {
  const SizesCase& c = GetParam();
  Header.AutoBuild = 1;
  Header.DeleteAfterBuild = 1;
  // 3,000 bytes in the self-build file and in pieces 1 and 2, 1,000 in piece 3.
  WriteSplit(SelfPath(), StubSize, Header, Original, {3'000, 3'000, 3'000, 1'000});
  auto cut = [](const std::filesystem::path& path, std::size_t bytes) {
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - bytes);
  };
  auto grow = [](const std::filesystem::path& path) {
    Bytes bytes = ReadFile(path);
    bytes.push_back(std::byte{1});
    WriteFile(path, bytes);
  };
  switch (c.How) {
    case Spoil::SelfBuildFileCutOff: cut(SelfPath(), 200); break;  // a download that stopped short
    case Spoil::LastPieceTooLong: grow(Piece(3)); break;
    case Spoil::FirstPieceTooLong:
      Header.SetTotalSize(2'000);
      WriteSplit(SelfPath(), StubSize, Header, Original, {3'000, 7'000});
      break;
  }
  const TreeSnapshot before = SnapshotTree(Dir);
  Start();
  ASSERT_GE(Shown().size(), 2u) << ::testing::PrintToString(Shown());
  EXPECT_EQ(Shown().at(Shown().size() - 2), Info("Holiday", c.Message) + NothingWritten);
  EXPECT_EQ(Shown().back(), "quit requested");
  EXPECT_EQ(app.PauseCount(), 0) << "the rebuild began";
  EXPECT_EQ(SnapshotTree(Dir), before);
  EXPECT_TRUE(std::filesystem::is_empty(OutDir()));
  EXPECT_TRUE(app.Ended());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetSizesTest,
    ::testing::Values(
        SizesCase{"SelfBuildFileCutOff", Spoil::SelfBuildFileCutOff, "pack.sbx is shorter than its header says: get it again."},
        // The piece that takes the set past its size is named.
        SizesCase{"LastPieceTooLong", Spoil::LastPieceTooLong,
                  "pack.003 is longer than the rest of the file: it does not belong to this set."},
        SizesCase{"FirstPieceTooLong", Spoil::FirstPieceTooLong,
                  "pack.sbx holds more than the whole file: it does not belong with its header."}),
    [](const auto& test) { return std::string(test.param.Name); });

TEST_F(MainFormTest, FailedRebuildShowsTheErrorAndEndsTheProgram) {
  Header.AutoBuild = 1;
  Header.DeleteAfterBuild = 1;
  WriteFiles();
  // Found before the rebuild began, gone before it is read.
  app.AtPause(3, [this] { std::filesystem::remove(Piece(2)); });
  app.ModalScripts.push_back([this](ScriptedForm&) { Click(*Locate().CancelBtn); });
  Start();
  EXPECT_THAT(Shown(), ElementsAre("modal [Locate File] -> 2", Info("Holiday", messages::Error30) + NothingWritten,
                                   "quit requested"));
  EXPECT_TRUE(std::filesystem::exists(Piece(1)));
  EXPECT_TRUE(std::filesystem::is_empty(OutDir()));
  EXPECT_TRUE(app.Ended());
  ExpectIdle();
}

// The taskbar button follows the rebuild: its progress while it runs, then
// cleared when the file is whole, paused where Stop left it, in error after
// a failure; already so while the box that tells it is up.
enum class TaskbarRun { Completed, Stopped, Failed, StoppedThenCompleted };

struct TaskbarCase {
  const char* Name;
  TaskbarRun How;
  std::vector<std::string> States;  // every change, in order
  std::vector<std::string> AtBoxes;  // "state position/max" while each box is up
};

class TaskbarTest : public UiTest, public ::testing::WithParamInterface<TaskbarCase> {};

TEST_P(TaskbarTest, FollowsTheRebuild) {
  Header.AutoBuild = 1;
  switch (GetParam().How) {
    case TaskbarRun::Completed:
      break;
    case TaskbarRun::Stopped:
      app.AtPause(2, [this] { Click(*Main().BuildBtn); });
      break;
    case TaskbarRun::Failed:
      app.AtPause(3, [this] { std::filesystem::remove(Piece(2)); });
      app.ModalScripts.push_back([this](ScriptedForm&) { Click(*Locate().CancelBtn); });
      break;
    case TaskbarRun::StoppedThenCompleted:
      app.AtPause(2, [this] { Click(*Main().BuildBtn); });
      app.PostWhenIdle([this] { Click(*Main().BuildBtn); });
      break;
  }
  std::vector<std::string> atBoxes;
  app.WhileInfoShown = [&](std::string_view) {
    atBoxes.push_back(app.TaskbarStates.back() + " " + std::to_string(app.TaskbarPosition) + "/" +
                      std::to_string(app.TaskbarMax));
  };
  Start();
  EXPECT_EQ(app.TaskbarStates, GetParam().States);
  EXPECT_EQ(atBoxes, GetParam().AtBoxes);
}

// The sample: 10,000 bytes, 4,000 in the self-build file and 3,000 in each
// piece file.
INSTANTIATE_TEST_SUITE_P(
    Cases, TaskbarTest,
    ::testing::Values(TaskbarCase{"Completed", TaskbarRun::Completed, {"normal", "none"}, {"none 10000/10000"}},
                      TaskbarCase{"Stopped", TaskbarRun::Stopped, {"normal", "paused"}, {"paused 4000/10000"}},
                      TaskbarCase{"Failed", TaskbarRun::Failed, {"normal", "error"}, {"error 7000/10000"}},
                      TaskbarCase{"StoppedThenCompleted",
                                  TaskbarRun::StoppedThenCompleted,
                                  {"normal", "paused", "normal", "none"},
                                  {"paused 4000/10000", "none 10000/10000"}}),
    [](const auto& test) { return std::string(test.param.Name); });

class UnusableFileNameTest : public UiTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(UnusableFileNameTest, GivesError30AndWritesNothing) {
  Header.FileName.Assign(GetParam());
  Header.AutoBuild = 1;
  WriteFiles();
  const TreeSnapshot before = SnapshotTree(Dir);
  Start();
  EXPECT_THAT(Shown(), ElementsAre(Info("Holiday", messages::Error30), "quit requested"));
  EXPECT_EQ(SnapshotTree(Dir), before);
  EXPECT_TRUE(app.Ended());
}

INSTANTIATE_TEST_SUITE_P(Names, UnusableFileNameTest,
                         ::testing::Values("", "../escape.bin", "sub/photo.jpg", "..", ".",
                                           // C1 controls once decoded: 0x81 is undefined in Windows-1252.
                                           "photo\x81.jpg", "photo\xC2\x9D.jpg",
                                           // Shown as "photojpg.exe" the other way round.
                                           "photo\xE2\x80\xAEgpj.exe", "\xE2\x81\xA6photo.jpg"));

// --- The checksum file beside the self-build file ---

std::string HexOf(const Bytes& bytes) {
  platform::Sha256 hash;
  hash.Update(std::as_bytes(std::span(bytes.data(), bytes.size())));
  std::error_code ec;
  return platform::HexOf(hash.Final(ec));
}

enum class Sums { AsMade, PieceChanged, FirstPieceChanged, Broken, BrokenRebuiltWithoutCheck, ListsNone };

struct ChecksumCase {
  const char* Name;
  Sums How;
  std::vector<std::string> Shown;  // what the user was shown and asked
  int Status;
  bool Placed;  // the output holds the original
};

// Each case with the digests computed beside the copy (the Linux stub) and
// in the rebuild's own thread (the Windows stub).
class ChecksumTest : public UiTest, public ::testing::WithParamInterface<std::tuple<ChecksumCase, bool>> {};

// A set with its checksum file, Delete After Build ticked: a good set is
// checked, said so and its pieces go; a changed piece or first piece is
// named, nothing is placed and nothing deleted, and the program ends with
// status 1; a checksum file that cannot be used is said before anything
// happens, and the pieces stay after a rebuild without the check.
TEST_P(ChecksumTest, ChecksTheRebuildAndSaysWhatDiffers) {
  const ChecksumCase& c = std::get<0>(GetParam());
  const RebuildCheckMaker check = std::get<1>(GetParam()) ? &ChecksumCheckInOneThread : &ChecksumCheck;
  Header.AutoBuild = 1;
  Header.DeleteAfterBuild = 1;
  WriteFiles();
  std::string sums = HexOf(ReadFile(SelfPath())) + "  pack.sbx\n" + HexOf(ReadFile(Piece(1))) + "  pack.001\n" +
                     HexOf(ReadFile(Piece(2))) + "  pack.002\n" + HexOf(Original) + "  photo.jpg\n";
  auto flip = [](const std::filesystem::path& path, std::size_t at) {
    Bytes bytes = ReadFile(path);
    bytes.at(at) ^= std::byte{0x20};
    WriteFile(path, bytes);
  };
  switch (c.How) {
    case Sums::AsMade: break;
    case Sums::PieceChanged: flip(Piece(2), 10); break;
    case Sums::FirstPieceChanged: flip(SelfPath(), StubSize + HeaderSize + 3'999); break;
    case Sums::Broken:
    case Sums::BrokenRebuiltWithoutCheck:
      sums = "SHA256 (pack.001) = " + std::string(64, 'a') + "\n";
      app.YesNoAnswers.push_back(c.How == Sums::BrokenRebuiltWithoutCheck);
      break;
    case Sums::ListsNone:
      sums = std::string(64, 'a') + "  other.001\n";
      app.YesNoAnswers.push_back(false);
      break;
  }
  WriteFile(Path("pack.sha256"), ToBytes(sums));

  EXPECT_EQ(RunSelfBuild(app, {SelfPath().string(), StubSize, check}), c.Status);
  std::vector<std::string> expected = c.Shown;
  for (std::string& line : expected)
    if (const std::size_t at = line.find("{out}"); at != std::string::npos) line.replace(at, 5, Output().string());
  EXPECT_EQ(Shown(), expected);
  EXPECT_EQ(std::filesystem::exists(Output()), c.Placed);
  if (c.Placed) {
    EXPECT_TRUE(SameBytes(ReadFile(Output()), Original));
  }
  // Only a checked rebuild deletes the pieces.
  EXPECT_EQ(std::filesystem::exists(Piece(1)), c.How != Sums::AsMade);
  EXPECT_EQ(std::filesystem::exists(Piece(2)), c.How != Sums::AsMade);
  EXPECT_TRUE(std::filesystem::exists(SelfPath()));
}

const std::string Unusable = "\nBuild the file without checking it";

INSTANTIATE_TEST_SUITE_P(
    Cases, ChecksumTest,
    ::testing::Combine(
        ::testing::Values(
            ChecksumCase{"Verified", Sums::AsMade,
                         {Info("Holiday", "File Restored\nChecked against pack.sha256.\n{out}\nDeleted pack.001 to pack.002.")}, 0,
                         true},
            ChecksumCase{"PieceChanged",
                         Sums::PieceChanged,
                         {Info("Holiday", "pack.002 does not match pack.sha256: get this piece again." + NothingWritten),
                          "quit requested"},
                         1,
                         false},
            ChecksumCase{"FirstPieceChanged",
                         Sums::FirstPieceChanged,
                         {Info("Holiday", "pack.sbx does not match pack.sha256: it may have been changed after pack.sha256 was written (signed, for example). Ask the sender for a new pack.sha256, or get this file again." + NothingWritten),
                          "quit requested"},
                         1,
                         false},
            ChecksumCase{"BrokenAnsweredNo",
                         Sums::Broken,
                         {"ask [Holiday] pack.sha256 is not a checksum file that can be read (line 1), so the pieces "
                          "cannot be checked." + Unusable + " -> No"},
                         0,
                         false},
            ChecksumCase{"BrokenAnsweredYes",
                         Sums::BrokenRebuiltWithoutCheck,
                         {"ask [Holiday] pack.sha256 is not a checksum file that can be read (line 1), so the pieces "
                          "cannot be checked." + Unusable + " -> Yes",
                          Info("Holiday", "File Restored\n{out}")},
                         0,
                         true},
            ChecksumCase{"ListsNone",
                         Sums::ListsNone,
                         {"ask [Holiday] pack.sha256 lists none of the files of this set, so the pieces cannot be "
                          "checked." + Unusable + " -> No"},
                         0,
                         false}),
        ::testing::Bool()),
    [](const auto& test) {
      return std::string(std::get<0>(test.param).Name) + (std::get<1>(test.param) ? "InOneThread" : "BesideCopy");
    });

TEST_F(MainFormTest, TheIconIsOurOwn32x32InAtMost16Colours) {
  const gui::Icon icon = AppIcon();
  std::set<std::uint32_t> colours(icon.Pixels.begin(), icon.Pixels.end());
  EXPECT_LE(colours.size(), 16u);
  EXPECT_GT(std::count_if(icon.Pixels.begin(), icon.Pixels.end(), [](std::uint32_t p) { return p >> 24 == 0xFF; }),
            256);
}

}  // namespace
}  // namespace uitest
