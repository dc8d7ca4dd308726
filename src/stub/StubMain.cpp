// The stub's entry point: it takes no arguments and reads its own file.
#include "stub/StubLength.h"
#include "platform/Platform.h"
#include "ui/CheckedBuild.h"
#include "ui/Startup.h"

int main() {
  auto app = gui::OpenNativeApplication();
  // Windows always has a desktop to open windows on, and a windowed
  // program no console to say otherwise on.
  if (!app) return 1;
  return RunSelfBuild(*app, {platform::OwnPath(), StubLength(), &ChecksumCheckInOneThread});
}
