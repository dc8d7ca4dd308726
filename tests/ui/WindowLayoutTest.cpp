// Where the windows put their controls, in which tab order, with which
// captions and which buttons answer Enter and Escape.
#include <gtest/gtest.h>

#include "UiFixture.h"

namespace uitest {
namespace {

using gui::scripted::ScriptedButton;
using gui::scripted::ScriptedCheckBox;
using gui::scripted::ScriptedControl;
using gui::scripted::ScriptedLabel;

// One row of a layout table, and also what Describe makes of a real control. The defaults let a
// row stop early: a plain button ends after its caption, and Ok adds true, false and its modal
// result.
struct Placed {
  std::string Kind;
  gui::Rect Bounds;
  std::string Caption;
  bool Default = false;
  bool Cancel = false;
  int ModalResult = gui::ModalNone;
};

// The casts find out which kind of control this is. An edit or a progress bar matches none of them
// and keeps the empty caption, so its row in a table says "".
Placed Describe(const ScriptedControl& control) {
  Placed placed{control.Kind, control.Bounds, ""};
  if (auto* label = dynamic_cast<const ScriptedLabel*>(&control)) placed.Caption = label->Caption();
  if (auto* check = dynamic_cast<const ScriptedCheckBox*>(&control)) placed.Caption = check->Caption;
  if (auto* button = dynamic_cast<const ScriptedButton*>(&control)) {
    placed.Caption = button->Caption();
    placed.Default = button->Style.Default;
    placed.Cancel = button->Style.Cancel;
    placed.ModalResult = button->Style.ModalResult;
  }
  return placed;
}

// Rows and controls are paired by index, so the order is checked too: two swapped controls fail
// even when each has the right bounds.
void ExpectLayout(const ScriptedForm& form, const std::vector<Placed>& expected) {
  // Must stop here on a mismatch, since the loop indexes Controls() by the length of the table. It
  // leaves only this helper; the calling test goes on.
  ASSERT_EQ(form.Controls().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].Kind + " " + expected[i].Caption);
    const Placed actual = Describe(*form.Controls()[i]);
    EXPECT_EQ(actual.Kind, expected[i].Kind);
    EXPECT_EQ(actual.Bounds, expected[i].Bounds);
    EXPECT_EQ(actual.Caption, expected[i].Caption);
    EXPECT_EQ(actual.Default, expected[i].Default);
    EXPECT_EQ(actual.Cancel, expected[i].Cancel);
    EXPECT_EQ(actual.ModalResult, expected[i].ModalResult);
  }
}

class WindowLayoutTest : public UiTest {};

// Controls are listed in tab order; labels and the bar take no focus.
TEST_F(WindowLayoutTest, MainWindow) {
  // No self-build file is written and the event loop never runs, so the windows are seen as
  // constructed and the description label is still empty.
  Create();
  const ScriptedForm& form = MainWindow();
  EXPECT_EQ(form.Style(), gui::FormStyle::Main);
  EXPECT_EQ(form.ClientWidth(), 384);
  EXPECT_EQ(form.ClientHeight(), 160);
  // Placed has no label style, so it is checked by index: 0 is the description, 1 the "Build &To"
  // label. A control put before them shifts both.
  EXPECT_TRUE(dynamic_cast<const ScriptedLabel*>(form.Controls()[0].get())->Style.WordWrap);
  // The description is the header's text: "R&D" shows as R&D, with no access key.
  EXPECT_TRUE(dynamic_cast<const ScriptedLabel*>(form.Controls()[0].get())->Style.Literal);
  // This caption needs its & read as the mark of an access key.
  EXPECT_FALSE(dynamic_cast<const ScriptedLabel*>(form.Controls()[1].get())->Style.Literal);
  // Bounds are left, top, width and height: the bar's 147 + 13 ends at the client height of 160.
  ExpectLayout(form, {
                         {"label", {4, 6, 293, 68}, ""},
                         {"label", {4, 78, 39, 13}, "Build &To"},
                         {"edit", {4, 93, 293, 21}, ""},
                         {"check", {4, 118, 109, 17}, "&Delete After Build."},
                         {"button", {306, 6, 75, 25}, "&Build", true},
                         {"button", {306, 38, 75, 25}, "&About"},
                         {"button", {306, 89, 75, 25}, "&Exit"},
                         {"progress", {0, 147, 384, 13}, ""},
                     });
  EXPECT_EQ(Main().ProgressBar->Max(), 100);
  EXPECT_EQ(Main().ProgressBar->Position(), 0);
  EXPECT_FALSE(Main().DelChk->Checked());
}

TEST_F(WindowLayoutTest, LocateFileDialog) {
  Create();
  const auto& form = static_cast<const ScriptedForm&>(Locate().Window());
  EXPECT_EQ(form.Style(), gui::FormStyle::Dialog);
  EXPECT_EQ(form.Caption(), "Locate File");
  EXPECT_EQ(form.ClientWidth(), 256);
  EXPECT_EQ(form.ClientHeight(), 89);
  // Create makes the dialog together with the main window, but it must stay hidden until a file is
  // asked for.
  EXPECT_FALSE(form.Shown());
  // Tab order is not left to right here: Ok at 208 comes before Cancel at 152.
  ExpectLayout(form, {
                         {"label", {5, 9, 245, 13}, "Please Enter The File Location"},
                         {"edit", {5, 32, 245, 21}, ""},
                         {"button", {3, 58, 60, 23}, "&Browse"},
                         {"button", {208, 58, 39, 23}, "Ok", true, false, gui::ModalOk},
                         {"button", {152, 58, 47, 23}, "&Cancel", false, true, gui::ModalCancel},
                     });
}

}  // namespace
}  // namespace uitest
