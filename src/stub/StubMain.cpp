// The stub's entry point: it takes no arguments and reads its own file.
#include <cstdio>

#include "stub/StubLength.h"
#include "platform/Platform.h"
#include "ui/CheckedBuild.h"
#include "ui/Startup.h"

int main() {
  auto app = gui::OpenNativeApplication();
  if (!app) {
    std::fputs("Korvane Self-Build: cannot open a display\n", stderr);
    return 1;
  }
  return RunSelfBuild(*app, {platform::OwnPath(), StubLength(), &ChecksumCheckInOneThread});
}
