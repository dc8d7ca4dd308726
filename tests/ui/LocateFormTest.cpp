// The Locate File dialog on the scripted backend: every piece looked for
// and asked for before anything is written, what the rebuild gets back for
// every way of closing the dialog, a second question after a path that
// names no file, Browse, its modality and where it appears.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "UiFixture.h"
#include "rebuild/Messages.h"

namespace uitest {
namespace {

using ::testing::ElementsAre;

// Fixture for a rebuild that has to ask for its first piece. The set is written whole, then piece
// .001 is moved to another folder under another name, so it turns up neither beside the self-build
// file nor by its own name.
class LocateFormTest : public UiTest {
 public:
  // Public because the scripts of AnswerCase, lambdas outside the class, call it through the
  // fixture they are handed.
  std::string Elsewhere() const { return (Dir / "elsewhere" / "part one").string(); }

 protected:
  // Piece .001 is missing beside the self-build file; a copy lies elsewhere.
  void SetUp() override {
    UiTest::SetUp();
    // With Auto Build the rebuild starts at the first activation, so Start() reaches the dialog
    // without a press of Build.
    Header.AutoBuild = 1;
    // Ticked so that a completed rebuild shows whether the located piece is deleted as well, and a
    // failed one that nothing is.
    Header.DeleteAfterBuild = 1;
    // The header fields are set before this, because the files carry the header; the pieces have
    // to exist before one can be moved.
    WriteFiles();
    std::filesystem::create_directory(Dir / "elsewhere");
    std::filesystem::rename(Piece(1), Elsewhere());
  }
};

TEST_F(LocateFormTest, PieceLocatedInAnotherFolderIsReadFromThere) {
  // Scripts are queued before Start(), which runs the program through the dialog to the end of the
  // rebuild. Each one runs while its dialog is up.
  app.ModalScripts.push_back([this](ScriptedForm& dialog) {
    EXPECT_EQ(dialog.Caption(), "Locate File");
    EXPECT_EQ(Locate().Label1->Caption(), "pack.001 was not found. Where is it?");
    EXPECT_EQ(Locate().Edit->Text(), Piece(1).string());
    EXPECT_TRUE(Locate().Edit->HasFocus());
    // Asked before anything is written.
    EXPECT_EQ(app.PauseCount(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(OutDir()));
    Type(*Locate().Edit, Elsewhere());
    Click(*Locate().OkBtn);
  });
  Start();
  // The number is how the dialog was closed: 1 here after Ok, 2 after Cancel. The deleted range
  // names the first and last piece by their actual file names, hence "part one".
  EXPECT_THAT(Shown(), ElementsAre("modal [Locate File] -> 1", Restored("\nDeleted part one to pack.002.")));
  EXPECT_TRUE(SameBytes(ReadFile(Output()), Original));
  // The next piece is looked for beside the self-build file again, and
  // Delete After Build removes the located piece too.
  EXPECT_EQ(Main().Session.UsedPieces, (std::vector<std::string>{Elsewhere(), Piece(2).string()}));
  EXPECT_FALSE(std::filesystem::exists(Elsewhere()));
  EXPECT_FALSE(std::filesystem::exists(Piece(2)));
}

// Both pieces are moved and renamed. Since "part two" is not called pack.002, looking in the
// folder of the first located piece does not find it, and a second request follows. Its box has to
// show the path beside the self-build file, not the answer given before.
TEST_F(LocateFormTest, EveryRequestShowsItsOwnExpectedPath) {
  const std::string second = (Dir / "elsewhere" / "part two").string();
  std::filesystem::rename(Piece(2), second);
  for (const auto& [expected, answer] : {std::pair{Piece(1).string(), Elsewhere()}, std::pair{Piece(2).string(), second}}) {
    // The path and the answer are captured by value: the loop's pairs are gone by the time Start()
    // runs the scripts.
    app.ModalScripts.push_back([this, expected, answer](ScriptedForm&) {
      EXPECT_EQ(Locate().Edit->Text(), expected);
      Type(*Locate().Edit, answer);
      Click(*Locate().OkBtn);
    });
  }
  Start();
  EXPECT_THAT(Shown(), ElementsAre("modal [Locate File] -> 1", "modal [Locate File] -> 1",
                                   Restored("\nDeleted part one to part two.")));
  EXPECT_TRUE(SameBytes(ReadFile(Output()), Original));
}

// Where a piece was found elsewhere, the next one is looked for there
// before it is asked for.
TEST_F(LocateFormTest, TheNextPieceIsFoundWhereTheLastOneWas) {
  // Here the copies keep the names the rebuild looks for, unlike "part one" in the fixture. With
  // both in one folder, a single answer is enough, and only one modal line is expected.
  std::filesystem::rename(Elsewhere(), Dir / "elsewhere" / "pack.001");
  std::filesystem::rename(Piece(2), Dir / "elsewhere" / "pack.002");
  app.ModalScripts.push_back([this](ScriptedForm&) {
    Type(*Locate().Edit, (Dir / "elsewhere" / "pack.001").string());
    Click(*Locate().OkBtn);
  });
  Start();
  EXPECT_THAT(Shown(), ElementsAre("modal [Locate File] -> 1", Restored("\nDeleted pack.001 to pack.002.")));
  EXPECT_EQ(Main().Session.UsedPieces, (std::vector<std::string>{(Dir / "elsewhere" / "pack.001").string(),
                                                                 (Dir / "elsewhere" / "pack.002").string()}));
}

// Ok on a path that names no file (the expected path as shown, a mistyped
// one, a folder) asks again, with that path in the box.
TEST_F(LocateFormTest, APathThatNamesNoFileIsAskedAgain) {
  for (const std::string& wrong : {Piece(1).string(), (Dir / "elsewhere" / "part on").string(), (Dir / "elsewhere").string()}) {
    SCOPED_TRACE(wrong);
    // Each round has its own application and program, so that log lines and scripts left from one
    // path cannot mix with those of the next.
    ScriptedApplication fresh;
    SelfBuildProgram run(fresh, {SelfPath().string(), StubSize});
    TLocateForm& dialog = run.LocateForm();
    fresh.ModalScripts.push_back([&](ScriptedForm&) {
      Type(*dialog.Edit, wrong);
      Click(*dialog.OkBtn);
    });
    fresh.ModalScripts.push_back([&](ScriptedForm&) {
      EXPECT_EQ(dialog.Label1->Caption(), "There is no file at that path. Where is pack.001?");
      EXPECT_EQ(dialog.Edit->Text(), wrong);
      Type(*dialog.Edit, Elsewhere());
      Click(*dialog.OkBtn);
    });
    run.Run();
    std::vector<std::string> shown;
    // Drops the lines that begin with "busy", leaving the boxes and dialogs.
    for (const auto& line : fresh.Log)
      if (line.rfind("busy", 0) != 0) shown.push_back(line);
    EXPECT_THAT(shown, ElementsAre("modal [Locate File] -> 1", "modal [Locate File] -> 1",
                                   Restored("\nDeleted part one to pack.002.")));
    EXPECT_TRUE(SameBytes(ReadFile(Output()), Original));
    // For the next round: the set as it was.
    std::filesystem::remove(Output());
    // Delete After Build removed both pieces, the located copy included, so the set is written
    // anew and .001 moved away again. The output is removed first because an existing photo.jpg
    // would bring up the question whether to replace it.
    WriteFiles();
    std::filesystem::rename(Piece(1), Elsewhere());
  }
}

// One way of answering the dialog. The script receives the fixture and the dialog as arguments
// because the cases are built before any fixture exists.
struct AnswerCase {
  const char* Name;
  std::function<void(LocateFormTest&, TLocateForm&)> Script;
  std::deque<std::optional<std::string>> ChooseFile;  // answers of the open-file dialog
  // True where the rebuild finishes with the located copy; false where it ends with the message
  // that pack.001 is missing.
  bool Completes;
};

class LocateAnswerTest : public LocateFormTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(LocateAnswerTest, TheJoinerGetsWhatOkConfirmedAndNothingOtherwise) {
  const AnswerCase& c = GetParam();
  app.ChooseFileAnswers = c.ChooseFile;
  // The path of the copy depends on the test folder, which the case table cannot know, so it is
  // filled in here. A nullopt stays as it is and means that the open-file dialog was cancelled.
  for (auto& answer : app.ChooseFileAnswers)
    if (answer && answer->empty()) answer = Elsewhere();  // "" stands for the copy
  app.ModalScripts.push_back([&](ScriptedForm&) { c.Script(*this, Locate()); });
  Start();
  const auto& used = Main().Session.UsedPieces;
  if (c.Completes) {
    ASSERT_FALSE(used.empty());
    EXPECT_EQ(used.front(), Elsewhere());
    EXPECT_TRUE(SameBytes(ReadFile(Output()), Original));
    EXPECT_FALSE(app.Ended());
    return;
  }
  // The piece is named, not error 30, and the rebuild never began.
  EXPECT_TRUE(used.empty());
  EXPECT_EQ(app.PauseCount(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(OutDir()));
  // Ok on a path that names no file brings the dialog up again, so the number of modal lines
  // differs between cases. Only the last two lines are compared.
  EXPECT_EQ(Shown().back(), "quit requested");
  EXPECT_EQ(Shown()[Shown().size() - 2], "info [Holiday] pack.001 is missing, so the file cannot be rebuilt.\n"
                                         "Nothing was written under the name photo.jpg.");
  EXPECT_TRUE(app.Ended());
  // Nothing was deleted after the failure.
  EXPECT_TRUE(std::filesystem::exists(Elsewhere()));
  EXPECT_TRUE(std::filesystem::exists(Piece(2)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocateAnswerTest,
    ::testing::Values(
        AnswerCase{"OkUntouched", [](auto&, TLocateForm& f) { Click(*f.OkBtn); }, {}, false},
        AnswerCase{"OkEmpty",
                   [](auto&, TLocateForm& f) {
                     Type(*f.Edit, "");
                     Click(*f.OkBtn);
                   },
                   {}, false},
        AnswerCase{"EnterIsOk", [](auto&, TLocateForm& f) { PressEnter(f.Window()); }, {}, false},
        AnswerCase{"CancelAfterEditing",
                   [](auto& fixture, TLocateForm& f) {
                     // The typed path is the right one in this case and the next two, so only the
                     // way of closing can keep the rebuild from completing.
                     Type(*f.Edit, fixture.Elsewhere());
                     Click(*f.CancelBtn);
                   },
                   {}, false},
        AnswerCase{"EscapeAfterEditing",
                   [](auto& fixture, TLocateForm& f) {
                     Type(*f.Edit, fixture.Elsewhere());
                     PressEscape(f.Window());
                   },
                   {}, false},
        AnswerCase{"CloseBoxAfterEditing",
                   [](auto& fixture, TLocateForm& f) {
                     Type(*f.Edit, fixture.Elsewhere());
                     CloseFromFrame(f.Window());
                   },
                   {}, false},
        AnswerCase{"BrowseThenOk",
                   [](auto& fixture, TLocateForm& f) {
                     Click(*f.BrowseBtn);
                     EXPECT_EQ(f.Edit->Text(), fixture.Elsewhere());
                     // Choosing a file only fills the box; the dialog has to stay open until Ok
                     // confirms the path.
                     EXPECT_TRUE(static_cast<ScriptedForm&>(f.Window()).InModal());
                     Click(*f.OkBtn);
                   },
                   {""}, true},
        AnswerCase{"BrowseCancelledKeepsTheText",
                   [](auto&, TLocateForm& f) {
                     // The text kept is the expected path, where no file lies, so the Ok that
                     // follows does not complete the rebuild.
                     const std::string before = f.Edit->Text();
                     Click(*f.BrowseBtn);
                     EXPECT_EQ(f.Edit->Text(), before);
                     Click(*f.OkBtn);
                   },
                   {std::nullopt}, false},
        AnswerCase{"BrowseThenCancel",
                   [](auto&, TLocateForm& f) {
                     Click(*f.BrowseBtn);
                     Click(*f.CancelBtn);
                   },
                   {""}, false}),
    [](const auto& test) { return std::string(test.param.Name); });

TEST_F(LocateFormTest, BrowseStartsFromTheTextInTheBox) {
  app.ChooseFileAnswers = {std::nullopt};
  app.ModalScripts.push_back([this](ScriptedForm&) {
    Click(*Locate().BrowseBtn);
    Click(*Locate().CancelBtn);
  });
  Start();
  // The choose line comes first although the Locate File dialog opened earlier: a modal line is
  // logged with its result, once the dialog has closed.
  EXPECT_EQ(Shown().front(), "choose [" + Piece(1).string() + "] -> cancel");
}

TEST_F(LocateFormTest, TheMainWindowTakesNoInputWhileTheDialogIsUp) {
  app.ModalScripts.push_back([this](ScriptedForm&) {
    Click(*Main().BuildBtn);
    // If this toggle got through, the box would be unticked and the pieces kept; the deleted range
    // in the expected message shows that it did not.
    Toggle(*Main().DelChk);
    Click(*Main().ExitBtn);
    Type(*Locate().Edit, Elsewhere());
    Click(*Locate().OkBtn);
  });
  Start();
  EXPECT_THAT(Shown(), ElementsAre("ignored click &Stop", "ignored toggle &Delete After Build.", "ignored click &Exit",
                                   "modal [Locate File] -> 1", Restored("\nDeleted part one to pack.002.")));
  EXPECT_FALSE(app.QuitRequested());
}

struct PlacementCase {
  int MainLeft;
  int MainTop;
  int Left;
  int Top;
};

// Built on UiTest directly, since placement needs no missing piece.
class LocatePlacementTest : public UiTest, public ::testing::WithParamInterface<PlacementCase> {};

// The scripted frames make the main window 392x187 outside and the dialog
// 262x116.
TEST_P(LocatePlacementTest, CentredOverTheMainWindowWhereverItStands) {
  const PlacementCase& c = GetParam();
  WriteFiles();
  Create();
  Main().Window().MoveOuterTo(c.MainLeft, c.MainTop);
  // Called directly, so the dialog is placed without a rebuild or a modal loop. For the first
  // case, Left is 100 + 392/2 - 262/2 = 165 and Top is 80 + 187/2 - 116/2 = 80 + 93 - 58 = 115,
  // the halves being whole numbers.
  Locate().FormShow();
  const gui::Rect dialog = Locate().Window().OuterBounds();
  EXPECT_EQ(dialog.Left, c.Left);
  EXPECT_EQ(dialog.Top, c.Top);
  EXPECT_EQ(dialog.Width, 262);
  EXPECT_EQ(dialog.Height, 116);
}

// The dialog lies 65 to the right of and 35 below the main window's corner in each case, negative
// positions included.
INSTANTIATE_TEST_SUITE_P(Cases, LocatePlacementTest,
                         ::testing::Values(PlacementCase{100, 80, 165, 115},
                                           // off the screen, and not pulled back onto it
                                           PlacementCase{-500, -300, -435, -265},
                                           PlacementCase{900, 700, 965, 735}));

TEST_F(LocateFormTest, EachShowingCentresTheDialogOverTheMainWindow) {
  app.ModalScripts.push_back([this](ScriptedForm& dialog) {
    const gui::Rect main = Main().Window().OuterBounds();
    const gui::Rect self = dialog.OuterBounds();
    EXPECT_EQ(self.Left, main.Left + main.Width / 2 - self.Width / 2);
    EXPECT_EQ(self.Top, main.Top + main.Height / 2 - self.Height / 2);
    Click(*Locate().CancelBtn);
  });
  // Create() makes the windows without showing the dialog, so its first position can be read
  // before Start() brings it up and the script finds it centred.
  Create();
  EXPECT_EQ(Locate().Window().OuterBounds().Left, 254);  // where it was made
  EXPECT_EQ(Locate().Window().OuterBounds().Top, 123);
  Start();
}

}  // namespace
}  // namespace uitest
