// Program start-up.
#include "ui/Startup.h"

SelfBuildProgram::SelfBuildProgram(gui::Application& application, const StartupInfo& startup) : app(application) {
  app.SetTitle(StartupTitle);
  if (startup.Icon) app.SetIcon(startup.Icon());
  mainForm = std::make_unique<TMainForm>(app, startup);
  // The dialog keeps a reference to the main window to centre over, so that window is made first.
  locateForm = std::make_unique<TLocateForm>(app, mainForm->Window());
  mainForm->SetLocateForm(locateForm.get());
}

SelfBuildProgram::~SelfBuildProgram() {
  // Cleared before the dialog goes, so that LocatePiece would return an empty path rather than use
  // a destroyed form.
  mainForm->SetLocateForm(nullptr);
  locateForm.reset();
  mainForm.reset();
}

void SelfBuildProgram::Run() { app.Run(mainForm->Window()); }

int RunSelfBuild(gui::Application& app, const StartupInfo& startup) {
  SelfBuildProgram program(app, startup);
  program.Run();
  // Whatever started the program learns whether an error message ended it.
  return program.MainForm().EndedByFailure() ? 1 : 0;
}
