// The Windows stub given options: selfbuild-join's options for its own file,
// as the Linux stub takes them (cli/JoinCommand), written small enough for
// the Windows stubs' size budgets. The option names and the help text are
// here, as data, so that a test holds them to the Linux stub's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace stuboptions {

enum class Id : std::uint8_t {
  Output, Name, Force, DeletePieces, PiecesDir, Info, Json, Check, NoVerify, StubLength, Quiet, Progress, Help,
  Version
};

struct Spelling {
  std::string_view Long;
  char Short;
  bool Value;
  Id Is;
};

// In the order of selfbuild-join's option table.
inline constexpr Spelling Options[] = {
    {"--output", 'o', true, Id::Output},       {"--name", 0, true, Id::Name},
    {"--force", 'f', false, Id::Force},        {"--delete-pieces", 0, false, Id::DeletePieces},
    {"--pieces-dir", 0, true, Id::PiecesDir},  {"--info", 0, false, Id::Info},
    {"--json", 0, false, Id::Json},            {"--check", 0, false, Id::Check},
    {"--no-verify", 0, false, Id::NoVerify},   {"--stub-length", 0, true, Id::StubLength},
    {"--quiet", 'q', false, Id::Quiet},        {"--progress", 0, true, Id::Progress},
    {"--help", 'h', false, Id::Help},          {"--version", 0, false, Id::Version},
};

// The stub's --help after "Usage: PROGRAM", as the Linux stub prints it.
extern const char HelpAfterProgram[];

// Runs the options given in argv (argv[0] the program) on the self-build
// file self, whose header is at stubLength; returns the exit status.
int Run(int argc, char** argv, const std::string& self, std::int32_t stubLength);

}  // namespace stuboptions
