// Program start-up.
#include "ui/Startup.h"

#include "ui/AppIcon.h"
#include "ui/LocateUnit.h"

int RunSelfBuild(gui::Application& app, const StartupInfo& startup) {
  app.SetTitle(StartupTitle);
  app.SetIcon(AppIcon());
  TMainForm mainForm(app, startup);
  TLocateForm locateForm(app, mainForm.Window());
  mainForm.SetLocateForm(&locateForm);
  app.Run(mainForm.Window());
  mainForm.SetLocateForm(nullptr);
  return 0;
}
