// The Locate File dialog: asks where a missing piece file is, with the
// expected path filled in and a Browse button for the open-file dialog.
#pragma once

#include <memory>
#include <string>

#include "gui/Gui.h"

class TLocateForm {
 public:
  // Made once at start-up, hidden, and reused for every request; it centres
  // itself over mainWindow at every showing.
  TLocateForm(gui::Application& app, const gui::Form& mainWindow);

  // Shows the dialog with question above the box and path in it, and
  // waits. Returns the box's text when the user pressed Ok, and an empty
  // path when the dialog ended any other way.
  std::string Ask(const std::string& path, const std::string& question);

  void FormShow();
  void BrowseBtnClick();

  gui::Form& Window() { return *window; }

  static constexpr int ClientWidth = 256;
  static constexpr int ClientHeight = 89;

 private:
  gui::Application& app;
  const gui::Form& mainWindow;
  std::unique_ptr<gui::Form> window;

 public:
  gui::Label* Label1;
  gui::Edit* Edit;
  gui::Button* BrowseBtn;
  gui::Button* OkBtn;
  gui::Button* CancelBtn;
};
