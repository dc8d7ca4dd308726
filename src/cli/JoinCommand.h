// selfbuild-join's command: rebuilds, inspects (--info) or checks (--check)
// a self-build file without running it. Reads the options, runs the
// rebuild engine (joiner/) and says what happened; the Linux stub given
// options runs the same command on its own file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Console.h"
#include "cli/Options.h"

namespace cli {

enum class JoinTask { Rebuild, Info, Check };

struct JoinRequest {
  std::string File;                 // the self-build file
  std::string OutDir;               // empty: the current folder
  std::optional<std::string> Name;  // instead of the header's file name
  std::string PiecesDir;            // where pieces not beside File are looked for
  std::optional<std::int64_t> StubLength;
  bool OwnStubLength = false;       // StubLength is the running stub's own, not an option
  JoinTask Mode = JoinTask::Rebuild;
  ProgressMode Progress = ProgressMode::Auto;
  bool Force = false;
  bool DeletePieces = false;
  bool Json = false;
  bool Verify = true;
  bool Quiet = false;
  bool Help = false;
  bool Version = false;
};

// The options, once: the parser and the --help list both come from it.
std::vector<Option> JoinOptionTable(JoinRequest& request);

// Parses argv, runs and returns the exit status. Messages go to standard
// error, prefixed with program and a colon. With ownFile (the Linux stub
// rebuilding itself) no FILE is taken from the command line, and the header
// is looked for at ownStubLength unless --stub-length says otherwise.
int JoinCommand(std::string_view program, int argc, const char* const* argv,
                const std::optional<std::string>& ownFile = std::nullopt,
                std::optional<std::int64_t> ownStubLength = {});

}  // namespace cli
