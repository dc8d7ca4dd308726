// Program start-up: the application title, the two windows, the event loop.
#pragma once

#include <memory>

#include "gui/Gui.h"
#include "ui/LocateUnit.h"
#include "ui/MainUnit.h"

// The program on one application object: made in start-up order (title,
// main window, Locate File dialog), run, and destroyed when the loop ends.
class SelfBuildProgram {
 public:
  SelfBuildProgram(gui::Application& app, const StartupInfo& startup);
  ~SelfBuildProgram();
  SelfBuildProgram(const SelfBuildProgram&) = delete;
  SelfBuildProgram& operator=(const SelfBuildProgram&) = delete;

  // Shows the main window and runs the event loop until it takes a quit request.
  void Run();

  TMainForm& MainForm() { return *mainForm; }
  TLocateForm& LocateForm() { return *locateForm; }

 private:
  gui::Application& app;
  std::unique_ptr<TMainForm> mainForm;
  std::unique_ptr<TLocateForm> locateForm;
};

// Runs the program on app until its event loop ends; returns the exit code:
// 1 when an error message ended it, 0 when the user did.
int RunSelfBuild(gui::Application& app, const StartupInfo& startup);
