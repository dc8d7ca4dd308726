// The command-line rebuild of a self-build file without running it: the
// options, finding the header behind any stub, checksums beside the files,
// and the console that reports progress. selfbuild-join is a thin front end
// to it, and so is the Linux stub when it is given options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Console.h"
#include "cli/Options.h"
#include "container/SelfBuildHeader.h"
#include "container/StubImage.h"

namespace joiner {

inline constexpr int ExitOk = 0;
inline constexpr int ExitFailure = 1;
inline constexpr int ExitUsage = 2;
inline constexpr int ExitMismatch = 3;  // the data does not match its checksums or sizes

enum class Task { Rebuild, Info, Check };
using cli::ProgressMode;

struct Request {
  std::string File;                 // the self-build file
  std::string OutDir;               // empty: the current folder
  std::optional<std::string> Name;  // instead of the header's file name
  std::string PiecesDir;            // where pieces not beside File are looked for
  std::optional<std::int64_t> StubLength;
  bool OwnStubLength = false;       // StubLength is the running stub's own, not an option
  Task Mode = Task::Rebuild;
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
std::vector<cli::Option> OptionTable(Request& request);

// Where a self-build file's header is, and what it says.
struct Located {
  std::int64_t Offset = 0;   // where the header starts: the stub's length
  std::string_view Source;   // how the offset was found
  StubKind Kind = StubKind::Unknown;
  std::int64_t FileLength = 0;
  SelfBuildHeader Header{};
};

// Finds the header: at stubLength when given; else at the length sealed
// into our stubs; else where a Windows stub's image ends by its PE headers.
// Empty with problem set when none of these holds a valid header.
std::optional<Located> LocateHeader(const std::string& path, std::optional<std::int64_t> stubLength,
                                    std::string& problem, bool ownStubLength = false);


// Runs what request asks and returns the exit status. Messages go to
// standard error, prefixed with program and a colon.
int Run(const Request& request, std::string_view program);

// Parses argv and runs. With ownFile (the Linux stub rebuilding itself) no
// FILE is taken from the command line, and the header is looked for at
// ownStubLength unless --stub-length says otherwise.
int Main(std::string_view program, int argc, const char* const* argv,
         const std::optional<std::string>& ownFile = std::nullopt, std::optional<std::int64_t> ownStubLength = {});

}  // namespace joiner
