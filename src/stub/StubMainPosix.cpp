// The Linux stub's entry point. Without arguments it rebuilds in a window,
// or, where no display can be opened, as a dialogue in the terminal. With
// arguments it takes selfbuild-join's options for its own file.
#include <cstdio>
#include <string>
#include <string_view>

#include "cli/JoinCommand.h"
#include "stub/StubLength.h"
#include "gui/terminal/TerminalGui.h"
#include "platform/Interrupt.h"
#include "platform/Platform.h"
#include "ui/AppIcon.h"
#include "ui/Startup.h"

namespace {

std::string ProgramName(const char* argv0) {
  return platform::FileNameOf(argv0 ? argv0 : "selfbuild-stub");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string self = platform::OwnPath();
  const std::string program = ProgramName(argc > 0 ? argv[0] : nullptr);
  if (argc > 1) return cli::JoinCommand(program, argc, argv, self, StubLength());

  const StartupInfo startup{self, StubLength(), &ChecksumCheck, &AppIcon};
  if (auto app = gui::OpenNativeApplication()) {
    // Ctrl-C in the terminal it was started from, that terminal closed, or
    // the system's request end the window at once, with the temporary file
    // of a rebuild under way removed: nothing half-written is left behind,
    // hidden beside the output's name.
    platform::CatchInterrupts(platform::InterruptMode::EndAtOnce);
    return RunSelfBuild(*app, startup);
  }
  if (auto terminal = gui::OpenTerminalApplication()) {
    const int status = RunSelfBuild(*terminal, startup);
    // Stopped with Ctrl-C: the rebuild has ended as Stop ends it; the
    // program ends the way shells expect of an interrupted command.
    if (gui::TerminalInterrupted()) platform::EndByInterrupt();
    return status;
  }
  // A program may be started with no arguments at all, not even its name.
  const char* invoked = argc > 0 && argv[0] ? argv[0] : program.c_str();
  std::fprintf(stderr,
               "%s: no display to open a window on and no terminal to ask in.\n"
               "Rebuild without questions with options, for example:\n"
               "  %s -o DIR         rebuild into DIR\n"
               "  %s --info         show what this file holds\n"
               "  %s --check        check the pieces without writing\n"
               "  %s --help         every option\n",
               program.c_str(), invoked, invoked, invoked, invoked);
  return 1;
}
