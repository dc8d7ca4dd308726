// selfbuild-make's command: the options, finding the installed stub, and
// the words for what the maker did or why it could not.
#include "cli/MakeCommand.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Version.h"
#include "cli/Console.h"
#include "cli/Options.h"
#include "cli/Sizes.h"
#include "container/HeaderText.h"
#include "container/StubSeal.h"
#include "maker/HeaderRules.h"
#include "maker/Maker.h"
#include "platform/Command.h"
#include "platform/Interrupt.h"
#include "platform/Platform.h"
#include "rebuild/Rebuild.h"

namespace cli {

namespace {

// Where an installed stub lies, from the folder of this tool: the build sets
// SELFBUILD_STUB_DIR to match its install layout ("../lib/selfbuild").
constexpr std::string_view StubDirFromTool = SELFBUILD_STUB_DIR;

// The installed stubs, by the system they run on (--for). The stub of this
// tool's own build also goes by its plain name: selfbuild-stub, with .exe on
// Windows.
struct StubFor {
  // Compared byte for byte with the value of --for, so "Linux" is not "linux". FindStub compares
  // it with OwnSystem() too, which makes these spellings part of an agreement with the build
  // settings.
  std::string_view System;
  std::string_view FileName;
};
// A system added here also has to be added to two texts that spell the list out by hand: the help
// of --for and its error message in OptionTable.
constexpr StubFor InstalledStubs[] = {
    {"linux", "selfbuild-stub"},
    {"linux-arm64", "selfbuild-stub-linux-arm64"},
    {"windows", "selfbuild-stub-win32.exe"},
    {"windows64", "selfbuild-stub-win64.exe"},
};

// The choice follows the path rules of the platform the tool runs on, not the system asked for
// with --for. FindStub relies on that to tell this build's own stub from another system's stub of
// the same name.
std::string_view OwnStubName() {
  return platform::NativePathRules.WindowsNames ? "selfbuild-stub.exe" : "selfbuild-stub";
}
// The system this tool's own build makes its stub for, from the build
// ("linux" on x86-64, "linux-arm64" on arm64, "windows", "windows64").
std::string_view OwnSystem() { return SELFBUILD_OWN_SYSTEM; }

// HelpText puts the option list between this text and Epilogue, so it ends with the "Options:"
// line and its line break. The 445 is plain text, not taken from HeaderSize, and has to be kept in
// step by hand.
constexpr std::string_view Synopsis = R"(Usage: selfbuild-make INPUT -o OUT [options]

Writes the self-build file OUT (a copy of the stub, the 445-byte header and
the first piece of INPUT) and the piece files that hold the rest of INPUT.
Running OUT rebuilds INPUT from the first piece and the piece files.

Options:
)";

// The literal starts with a line break, which leaves an empty line after the option list. The
// limits named in it are typed out, while the code takes them from constants such as
// maker::FormatLimit and MaxSealedStubLength; a change to one needs a change to the other.
constexpr std::string_view Epilogue = R"(
Options with a value also take the form --option=value.

Without --piece-size and --pieces, the first piece holds all of INPUT and no
piece file is written. BYTES is a whole number, optionally followed by a
unit as split takes them, in either case: K, M, G or KiB, MiB, GiB for 1024,
1024^2, 1024^3 bytes; KB, MB, GB for 1000, 1000^2, 1000^3 bytes; B for 1.
So 650M is 681574400 bytes, 9MB is 9000000, 1440KiB is 1474560.

The folder of OUT is created, with its parents, when it is missing.
Progress goes to standard error: on a terminal one line redrawn in place
(percent, bytes, rate, time left, the file being written), otherwise a line
per file written; -q or --progress never turn it off. When all is written,
standard output lists the files of the set and the header (not with -q).

Piece files: OUT with its extension replaced by .001, .002, ... (at least
three digits: .010, .100, .1000); an OUT without extension gets the suffix
appended. dir/Photos.exe gives dir/Photos.001, dir/Photos.002, ...
Unless --no-checksums, dir/Photos.sha256 holds, as sha256sum writes them,
the SHA-256 of OUT, of every piece file and of the file they rebuild (under
its rebuilt name). Send it with the pieces: the self-build file and
selfbuild-join find it beside them and check every piece as they rebuild,
and refuse a damaged one. By hand: cd dir && sha256sum -c --ignore-missing
Photos.sha256

Limits of the format: INPUT, OUT and every piece file are at most
2147483647 bytes. Text is stored as the bytes given, never cut: a longer
text is refused. Field capacities in bytes: title 50, info 255,
file name 50, target dir 80. For a Windows stub, texts given in UTF-8 are
stored in Windows-1252, the code page Windows shows them in; a character
that Windows-1252 lacks is refused. A sealed stub is at most 4194304 bytes.

Nothing is written unless all is: every file is first written under a hidden
temporary name beside its own and moved into place only when all are
complete. OUT is executable (mode 0777 less the umask), piece files are
not (0666 less the umask). INPUT and the stub must be regular files.
Ctrl-C or a termination signal stops the run at any point before the files
are moved into place and removes what was written.

Exit status: 0 done, 2 the command line is wrong (unknown option, missing or
bad value, conflicting options, a text too long for its field, a file name
that is not plain), 1 any other failure.
)";

// Why the run cannot go on, in words. Usage marks a request that no input
// could satisfy as given (a text too long for its field, a name that is not
// plain).
struct Problem {
  // MakeCommandUnchecked turns true into ExitUsage and false into ExitFailure. The hint to try
  // --help depends on where the problem arose instead: it follows problems from ParseArguments,
  // not those from Run.
  bool Usage = false;
  // Printed as it is by Console::Error, without a final line break of its own. It may span several
  // lines, as the lists of existing files do.
  std::string Text;
};
using Outcome = std::optional<Problem>;

// An Outcome without a value means success, so callers can write "if (auto problem = ...)" and
// pass the problem on.
Outcome Fail(std::string text) { return Problem{false, std::move(text)}; }
Outcome Usage(std::string text) { return Problem{true, std::move(text)}; }

std::string Reason(const std::error_code& ec) { return ec.message(); }

// Quotes inside the text are not escaped: the result is for people to read, not for a shell or a
// parser.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  out += text;
  out += '"';
  return out;
}

// A header text in quotes as people read it: a Windows stub's
// Windows-1252 bytes decoded, control characters shown as '?'.
std::string QuotedText(std::string_view headerBytes) { return Quoted(Shown(Text(headerBytes))); }

// ---- Command line ----------------------------------------------------------

struct Options {
  // Filled from the parser's result once parsing has succeeded. After ParseArguments accepts a
  // real run it holds exactly one entry, which Run takes with front().
  std::vector<std::string> Positional;
  // Empty means that -o was not given, since the handler of -o refuses an empty value.
  std::string Out;
  std::optional<std::string> Stub;
  std::optional<std::string> For;  // a system named with --for
  // Its sizes are optional values, so "not given" and 0 stay apart: --first-piece 0 asks for an
  // empty first piece, while leaving the option out leaves FirstPiece unset.
  maker::CutRequest Cut;
  // An option given with an empty value is set and empty, which differs from unset. For FileName
  // that difference reaches the name checks as nameGiven, so that a message can blame either the
  // option or the input's name.
  std::optional<std::string> Title, Info, FileName, TargetDir;
  // When set it is not empty, as the handler of --sign-command refuses an empty command. ToolHost
  // signs if and only if this has a value.
  std::optional<std::string> SignCommand;
  bool AutoBuild = false;
  bool DeleteAfterBuild = false;
  bool Force = false;
  bool Checksums = true;
  bool Quiet = false;
  cli::ProgressMode Progress = cli::ProgressMode::Auto;
  bool Help = false;
  bool Version = false;
};

// Junk and TooLarge are kept apart so that the message can say either "not a whole number" or "too
// many".
enum class Digits { Ok, Junk, TooLarge };

// Decimal digits and nothing else; a number above the format limit is
// TooLarge (and stops growing, so it never wraps).
Digits ParseDigits(std::string_view text, std::uint64_t& number) {
  // Empty text is Junk and leaves number untouched. Leading zeros are accepted: "007" gives 7, and
  // "000" gives 0, which ParseCount then refuses.
  if (text.empty()) return Digits::Junk;
  number = 0;
  // Once set it stays set, but the loop goes on to the end so that a later bad character still
  // wins: a long run of digits followed by "x" is Junk, not TooLarge.
  bool tooLarge = false;
  for (char c : text) {
    if (c < '0' || c > '9') return Digits::Junk;
    // Before each step number is at most FormatLimit, so the product and the added digit stay far
    // inside 64 bits. After the first result above the limit nothing more is added, however long
    // the text is.
    if (!tooLarge) number = number * 10 + static_cast<std::uint64_t>(c - '0');
    tooLarge = tooLarge || number > static_cast<std::uint64_t>(maker::FormatLimit);
  }
  return tooLarge ? Digits::TooLarge : Digits::Ok;
}

// A byte count as split takes it (cli::ParseSize), within the format.
std::optional<std::string> ParseBytes(std::string_view option, std::string_view text, bool zeroAllowed,
                                      std::optional<std::int64_t>& value) {
  // ParseSize writes to a local, and value is set only after the zero check too. A refused text
  // therefore leaves the option as it was.
  std::int64_t bytes = 0;
  if (auto problem = cli::ParseSize(option, text, maker::FormatLimit, bytes)) return problem;
  // Zero is accepted for --first-piece, where all data then lies in piece files, but not for
  // --piece-size, which could not cut anything into pieces of no bytes.
  if (bytes == 0 && !zeroAllowed) return std::string(option) + " must be at least 1 byte";
  value = bytes;
  return {};
}

// A number of pieces: the first piece and at most MaxPieceFiles piece files.
std::optional<std::string> ParseCount(std::string_view option, std::string_view text,
                                      std::optional<std::int64_t>& value) {
  const std::string name(option);
  std::uint64_t number = 0;
  // The order of the checks matters: number has no meaning after Junk. A TooLarge result is above
  // FormatLimit, so it passes the test for zero and is caught by the next one.
  const Digits parsed = ParseDigits(text, number);
  if (parsed == Digits::Junk) return name + " " + Quoted(text) + " is not a whole number of pieces";
  if (number == 0) return name + " must be at least 1";
  // The extra 1 is the first piece, which lies inside OUT and is not a piece file. With the 100000
  // piece files named in the help, 100001 passes and 100002 is refused.
  if (parsed == Digits::TooLarge || number > static_cast<std::uint64_t>(maker::MaxPieceFiles) + 1)
    return name + " " + std::string(text) + " is too many: at most " + std::to_string(maker::MaxPieceFiles + 1) +
           " pieces (the first piece and " + std::to_string(maker::MaxPieceFiles) + " piece files)";
  value = static_cast<std::int64_t>(number);
  return {};
}

// The one table of options: the parser reads it, and --help lists it.
std::vector<cli::Option> OptionTable(Options& o) {
  // Makes a handler that stores a fixed value and ignores its argument. It keeps a reference to
  // the field, so the Options object has to outlive the table. The value false serves
  // --no-checksums, which shares its field with --checksums: of the two, the handler that runs
  // last decides.
  auto flag = [](bool& target, bool value = true) {
    return [&target, value](std::string_view) -> std::optional<std::string> {
      target = value;
      return {};
    };
  };
  // Stores the text unchecked, empty text included. Where an empty value makes no sense it is
  // refused elsewhere, as ParseArguments does for --stub; lengths and names are checked in Run.
  auto text = [](std::optional<std::string>& target) {
    return [&target](std::string_view value) -> std::optional<std::string> {
      target = std::string(value);
      return {};
    };
  };
  return {
      {"", 'o', "OUT", "the self-build file to write (required)",
       [&o](std::string_view value) -> std::optional<std::string> {
         // Refusing the empty name here lets ParseArguments take an empty Out as a missing -o.
         if (value.empty()) return "-o needs a file name";
         o.Out = std::string(value);
         return {};
       }},
      {"--stub", 0, "STUB",
       "the stub to copy; by default selfbuild-stub (selfbuild-stub.exe on Windows) in the folder of this tool, "
       "or the installed one. It must be a sealed stub: one whose recorded length is its file length.",
       text(o.Stub)},
      {"--for", 0, "SYSTEM",
       "copy the installed stub for SYSTEM instead of naming one with --stub: linux (x86-64), linux-arm64, "
       "windows (32-bit, runs on every Windows) or windows64. Stubs are looked for in the folder of this tool, then in " SELFBUILD_STUB_DIR
       " from there.",
       [&o](std::string_view value) -> std::optional<std::string> {
         // Only a name from the list is stored, so FindStub can rely on each system it is given
         // having an entry in InstalledStubs.
         for (const StubFor& stub : InstalledStubs)
           if (value == stub.System) {
             o.For = std::string(value);
             return {};
           }
         return "--for " + Quoted(value) + " is not a system: give linux, linux-arm64, windows or windows64";
       }},
      {"--piece-size", 0, "BYTES",
       "every piece holds BYTES; the last may be shorter. With --first-piece, only the piece files.",
       [&o](std::string_view v) { return ParseBytes("--piece-size", v, false, o.Cut.PieceSize); }},
      {"--pieces", 0, "N",
       "cut into N pieces in all: the first piece inside OUT and N-1 piece files, as equal in size as possible "
       "(the larger ones first). A piece file is never empty, so N is at most INPUT's size. At most 100000 "
       "piece files are written.",
       [&o](std::string_view v) { return ParseCount("--pieces", v, o.Cut.Pieces); }},
      {"--first-piece", 0, "BYTES",
       "the size of the first piece (0 is allowed); the rest is cut by --piece-size or --pieces (N then counts "
       "the first piece too), or with neither of them goes whole into piece file 1.",
       [&o](std::string_view v) { return ParseBytes("--first-piece", v, true, o.Cut.FirstPiece); }},
      {"--title", 0, "T", "title shown by the rebuild window (at most 50 bytes)", text(o.Title)},
      {"--info", 0, "T",
       "description (at most 255 bytes). Lines are separated by CR LF in the file: a lone LF in T is stored as "
       "CR LF, and counts as two bytes.",
       text(o.Info)},
      {"--file-name", 0, "NAME",
       "the name the file is rebuilt under (at most 50 bytes); default: INPUT's own name. A plain file name: no "
       "folder, no '/' or '\\', no control characters; for a Windows stub also no ':' and no device name such "
       "as CON or NUL.txt.",
       text(o.FileName)},
      {"--target-dir", 0, "DIR",
       "the Build To folder offered by default (at most 80 bytes); empty: the rebuild offers the temporary "
       "folder.",
       text(o.TargetDir)},
      {"--auto-build", 0, "", "start the rebuild as soon as the window shows", flag(o.AutoBuild)},
      {"--delete-after-build", 0, "",
       "tick Delete After Build (delete the piece files after a successful rebuild)", flag(o.DeleteAfterBuild)},
      {"--checksums", 0, "",
       "write NAME.sha256 beside OUT (NAME: OUT without its extension), in the format of sha256sum: the "
       "SHA-256 of OUT, of each piece file and of the rebuilt file; the default",
       flag(o.Checksums)},
      {"--no-checksums", 0, "", "write no checksum file: the receiver's rebuild then cannot check the pieces",
       flag(o.Checksums, false)},
      {"--force", 0, "",
       "replace OUT, piece files and a checksum file that already exist; piece files of an earlier, longer set "
       "under the same name (the numbers after this set's last) and an earlier checksum file that this set "
       "does not replace are removed once the new set is in place",
       flag(o.Force)},
      {"--sign-command", 0, "CMD",
       "sign the finished self-build file (a Windows stub's) by running CMD before the checksum file is "
       "written, so that it lists the signed file. CMD runs in /bin/sh (cmd.exe on Windows) and finds the "
       "file's path in \"$1\" and in the environment variable SELFBUILD_FILE (\"%SELFBUILD_FILE%\" on "
       "Windows), never in its own text; it signs the file in place or replaces it with the signed file. "
       "A command that fails fails the run, and nothing is written.",
       [&o](std::string_view value) -> std::optional<std::string> {
         // An empty command would count as given and be run on the finished file, so it is refused
         // before it is stored.
         if (value.empty()) return "--sign-command needs a command";
         o.SignCommand = std::string(value);
         return {};
       }},
      {"--quiet", 'q', "", "no progress, no list of what was written and no notes: only errors", flag(o.Quiet)},
      {"--progress", 0, "WHEN",
       "auto (a redrawn line on a terminal, a line per file written otherwise), always or never",
       [&o](std::string_view value) { return cli::ParseProgressMode(value, o.Progress); }},
      {"--help", 'h', "", "show this text", flag(o.Help)},
      {"--version", 0, "", "show the version", flag(o.Version)},
      {"--", 0, "", "end of options (for an INPUT starting with '-')", nullptr},
  };
}

// Checks only what the command line itself can show; nothing is opened here. Limits that depend on
// the input or the stub, such as more pieces than bytes, are left to Run and its SetMaker.
Outcome ParseArguments(int argc, const char* const* argv, Options& options) {
  // The handlers in the table write straight into options, so some fields may already be set when
  // parsing stops at an error. The caller then prints the problem and does not use them.
  const auto table = OptionTable(options);
  cli::Parsed parsed = cli::Parse(table, argc, argv);
  if (parsed.Error) return Usage(*parsed.Error);
  // Stops before the checks for INPUT and -o, so that --help and --version work alone. A parser
  // error has been returned by now and takes precedence over both.
  if (options.Help || options.Version) return {};
  options.Positional = std::move(parsed.Positional);
  if (options.Positional.empty()) return Usage("no INPUT given");
  if (options.Positional.size() > 1) return Usage("more than one INPUT given: " + options.Positional[1]);
  if (options.Out.empty()) return Usage("no output given: name the self-build file with -o OUT");
  // The general text handler accepts an empty value. Without this check Run would take it as a
  // stub that was named and try to open an empty path instead of looking for the default one.
  if (options.Stub && options.Stub->empty()) return Usage("--stub needs a file name");
  if (options.Stub && options.For)
    return Usage("--stub and --for cannot be used together: name a stub file or a system, not both");
  // Both say how the bytes are divided, so together they could contradict each other.
  // --first-piece is left out of this check because it may be combined with either of them.
  if (options.Cut.PieceSize && options.Cut.Pieces)
    return Usage("--piece-size and --pieces cannot be used together: choose one way of cutting");
  return {};
}

std::string HelpText() {
  // The table's handlers need an Options object to refer to, even though only names and
  // descriptions are wanted here. This one serves that purpose and is then dropped.
  Options unused;
  std::string text(Synopsis);
  text += cli::HelpList(OptionTable(unused));
  text += Epilogue;
  return text;
}

// ---- Header text -----------------------------------------------------------

std::string_view OptionOf(maker::Field field) {
  // There is no default case, so a compiler that warns about unhandled enumerators points here
  // when a field is added. The return after the switch covers values outside the enumeration.
  switch (field) {
    case maker::Field::Title: return "--title";
    case maker::Field::Info: return "--info";
    case maker::Field::FileName: return "--file-name";
    case maker::Field::TargetDir: return "--target-dir";
  }
  return {};
}

std::string_view FieldName(maker::Field field) {
  switch (field) {
    case maker::Field::Title: return "title";
    case maker::Field::Info: return "info";
    case maker::Field::FileName: return "file name";
    case maker::Field::TargetDir: return "target dir";
  }
  return {};
}

// What a header text's problem says: the option that gave the text, or the
// input's name where the file name is taken from it.
Problem TextProblemText(const Failure& failure, const maker::TextProblem& problem,
                        const maker::HeaderFields& fields, bool windows) {
  // True only when the bad name was taken from INPUT. The user gave no --file-name then, so the
  // message has to speak of the input's name.
  const bool inputName = problem.Which == maker::Field::FileName && problem.FromInputName;
  // The last branch stands for TargetDir without testing for it, so a new field needs a branch of
  // its own here.
  const std::string& text = problem.Which == maker::Field::Title      ? fields.Title
                            : problem.Which == maker::Field::Info     ? fields.Info
                            : problem.Which == maker::Field::FileName ? fields.FileName
                                                                      : fields.TargetDir;
  // For a title of 60 bytes the result reads "--title is 60 bytes; the title field holds at most
  // 50". The size is that of the text in fields, which for the info text already counts each added
  // CR; the note about line breaks explains why it can exceed what was typed.
  if (failure.Error == maker::MakeError::TextTooLong) {
    const std::string option = inputName ? "the input's name " + Quoted(text) : std::string(OptionOf(problem.Which));
    const std::string note = problem.Which == maker::Field::Info && problem.InfoGrew
                                 ? " with its line breaks stored as CR LF"
                             : inputName ? ", too long to rebuild under: give a shorter one with --file-name"
                                         : "";
    return {true, option + " is " + std::to_string(text.size()) + " bytes" + note + "; the " +
                      std::string(FieldName(problem.Which)) + " field holds at most " +
                      std::to_string(maker::CapacityOf(problem.Which))};
  }
  if (failure.Error == maker::MakeError::NotInCodePage) {
    // At least four hexadecimal digits, more if needed: 0x416 gives U+0416 and 0x1F600 gives
    // U+1F600. Even eight digits with "U+" and the final null take 11 of the 16 bytes.
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(problem.Missing));
    const std::string option = inputName ? "the input's name" : std::string(OptionOf(problem.Which));
    return {true, option + " " + Quoted(text) + " holds " + code +
                      ", which Windows-1252 lacks: a Windows stub shows its texts in that code page"};
  }
  // Every error that is neither of the two above ends up here and is worded as a bad file name. A
  // new kind of text error needs its own branch before this line.
  const std::string which = inputName ? "the input's name " + Quoted(fields.FileName)
                                      : "--file-name " + Quoted(fields.FileName);
  // Reported as a usage problem even when the name came from the input, because --file-name can
  // supply another one. The Windows remark appears only once the stub is known to be a Windows
  // program.
  return {true, which + " is not a plain file name" +
                    (windows ? " for Windows (the stub is a Windows program)" : std::string()) +
                    ": it must name a file in the Build To folder and nowhere else (the file name " +
                    std::string(problem.NameProblem) + ")"};
}

// ---- The run -----------------------------------------------------------------

using platform::FileNameOf;

// Ctrl-C for the maker, and its progress once the input's size is known.
class ToolHost : public maker::MakeHost {
 public:
  // The console is held by reference and has to outlive the host; the other settings are copied.
  ToolHost(cli::Console& console, const Options& options)
      : Out(console), Mode(options.Progress), Quiet(options.Quiet), SignCommand(options.SignCommand) {}
  // Separate from the constructor because the total is the input's length, known only after
  // OpenInput. Until this is called Line is empty, and the progress calls below do nothing.
  void Start(std::int64_t total) { Line.emplace(Out, total, Mode, Quiet); }
  // Only reports that an interrupt was caught. The maker has to ask for it and stop by itself,
  // which gives it the chance to remove what it wrote.
  bool StopRequested() override { return platform::InterruptCaught() != 0; }
  void Progress(std::int64_t done, const std::string& file) override {
    // Show is skipped unless the line is live, while FileWritten below passes each finished file
    // to Step in either case. That matches the two forms of progress: a line redrawn in place, or
    // one line per file.
    if (Line && Line->Live()) Line->Show(done, FileNameOf(file));
  }
  void FileWritten(std::int64_t done, const std::string& file) override {
    if (Line) Line->Step(done, FileNameOf(file));
  }
  // With a signing command this runs more than once: Sign ends the line before the command starts,
  // and Run ends it again after Write. Before Start it does nothing.
  void Finish() {
    if (Line) Line->Finish();
  }
  bool Signs() const override { return SignCommand.has_value(); }
  std::error_code Sign(const std::string& path) override {
    // The progress line stays out of the signing tool's output.
    if (Line) Line->Finish();
    // Flushes all of this process's output streams, so that text still in buffers appears before
    // the command's own output and not after it.
    std::fflush(nullptr);
    std::error_code ec;
    // Dereferences SignCommand without a test, so Sign may be called only when Signs() is true.
    SignStatus = platform::RunCommandOnFile(*SignCommand, path, ec);
    // Two failures are kept apart: ec says that the command could not be run at all, while a
    // status other than 0 says that it ran and failed, which becomes SigningFailed.
    if (ec) return ec;
    return SignStatus == 0 ? std::error_code{} : make_error_code(maker::MakeError::SigningFailed);
  }
  // Read by Run when Write ends with SigningFailed, because an error code has no room for the
  // command's exit status. It stays 0 if no command was run.
  int SignStatus = 0;

 private:
  cli::Console& Out;
  cli::ProgressMode Mode;
  bool Quiet;
  std::optional<std::string> SignCommand;
  std::optional<cli::ProgressLine> Line;
};

// The stub named by --for, or the default one: looked for in the folder of
// this tool (a build tree, or an install that keeps them together), then in
// the installed stub folder.
Outcome FindStub(const std::optional<std::string>& system, std::string& path) {
  // File names to try, in order of preference. On a 64-bit Windows build, --for windows64 gives
  // selfbuild-stub-win64.exe and then selfbuild-stub.exe; on a Linux build it gives only the
  // first. Without --for the list holds just the plain name.
  std::vector<std::string_view> names;
  if (system) {
    // Under the plain name lies this build's own stub: for another system
    // (an arm64 build's tools asked for linux) it is not the one wanted.
    for (const StubFor& stub : InstalledStubs)
      if (*system == stub.System && (stub.FileName != OwnStubName() || *system == OwnSystem()))
        names.push_back(stub.FileName);
  }
  // The plain name is a candidate only when this build's own system is wanted, or when no system
  // was named.
  if (!system || *system == OwnSystem()) names.push_back(OwnStubName());
  // The advice that ends both failure messages below. It depends on whether --for was given, since
  // suggesting --for to someone who just used it would not help.
  const std::string how = system ? "install the stub for " + *system + ", or name a stub with --stub STUB"
                                 : "name the stub with --stub STUB or a system with --for";

  const char separator = platform::NativePathRules.Separator;
  const std::string own = platform::OwnPath();
  const std::string toolDir = platform::FolderOf(own);
  // Names are appended directly to the folder, so with an empty folder they would be looked for in
  // the current one, and a stub that merely happened to lie there could be taken.
  if (toolDir.empty()) return Fail("cannot tell where this tool lies, so no stub is found beside it: " + how);
  // The setting is written with '/'. Where the separator is a backslash, "../lib/selfbuild"
  // becomes "..\lib\selfbuild", so that the paths in the messages look native too.
  std::string installed(StubDirFromTool);
  std::replace(installed.begin(), installed.end(), '/', separator);
  std::string lookedFor;
  // All names are tried in the tool's own folder before the installed folder is looked at, so a
  // stub beside the tool wins over an installed one. toolDir is used as it is and therefore has to
  // end with a separator; the installed folder gets one added.
  for (const std::string& dir : {toolDir, toolDir + installed + separator})
    for (std::string_view name : names) {
      // The result is built directly in the caller's string. On success it is left holding the
      // stub found; after a failure it holds the last path tried and means nothing.
      path = dir + std::string(name);
      if (platform::FileExists(path)) return {};
      lookedFor += (lookedFor.empty() ? "" : ", ") + path;
    }
  return Fail("no stub" + (system ? " for " + *system : std::string()) + " found (looked for " + lookedFor +
              "): " + how);
}

// ---- Failures in words -----------------------------------------------------

// "the stub S", "the input I" or the path alone.
std::string Named(const maker::SetMaker& set, const std::string& path) {
  // Compares the path texts, not the files behind them: another spelling of the same file gets no
  // role and is shown as the plain path.
  if (path == set.StubPath()) return "the stub " + path;
  if (path == set.InputPath()) return "the input " + path;
  return path;
}

// The role of one of the set's files in a message.
std::string Output(const maker::SetMaker& set, const std::string& path) {
  // Whatever is neither OUT nor the checksum file is called a piece file, so this may be used only
  // for paths that belong to the set being written.
  if (path == set.OutPath()) return "the output " + path;
  if (path == set.ChecksumPath()) return "the checksum file " + path;
  return "the piece file " + path;
}

// total is passed separately because paths may hold fewer entries than were counted. If
// ListedExisting were 10 and total 13, ten paths would be followed by "and 3 more".
std::string List(const std::vector<std::string>& paths, std::int64_t total) {
  std::string text;
  for (std::int64_t i = 0; i < std::ssize(paths) && i < maker::ListedExisting; ++i)
    text += "\n  " + paths[static_cast<std::size_t>(i)];
  if (total > maker::ListedExisting) text += "\n  and " + std::to_string(total - maker::ListedExisting) + " more";
  return text;
}

// Two independent lists, either of which may be missing: files that this set would overwrite, and
// higher-numbered pieces of an earlier set that --force would remove. Both are shown, so that
// nobody gives --force without knowing about the second.
std::string TakenText(const maker::SetMaker& set) {
  std::string text;
  if (set.ExistingCount() > 0) {
    text = set.ExistingCount() == 1 ? "this file already exists" : "these files already exist";
    text += " (give --force to replace them):" + List(set.Existing(), set.ExistingCount());
  }
  if (!set.EarlierPieces().empty()) {
    if (!text.empty()) text += "\n";
    text += "with --force these further pieces of the earlier set under this name would be removed:" +
            List(set.EarlierPieces(), std::ssize(set.EarlierPieces()));
  }
  return text;
}

// What the maker's failure means, with the system's reason where the
// system refused.
std::string FailureText(const Failure& failure, const maker::SetMaker& set, const Options& options) {
  using maker::MakeError;
  const std::string& path = failure.Path;
  const std::error_code& error = failure.Error;
  const std::string notSealed = path + " is not a sealed stub: ";
  const maker::Plan& plan = set.CutPlan();
  // Tested before the error's category, so that an interruption is worded the same way at
  // whichever step it was noticed, without naming a file or a system reason.
  if (error == std::errc::operation_canceled) return "interrupted; nothing was written";
  // Errors of the maker's own category are worded by their meaning and mostly return here. Those
  // that break out of this switch, and errors of other categories, go on to the switch over the
  // failed action.
  if (error.category() == maker::MakeCategory()) switch (static_cast<MakeError>(error.value())) {
      case MakeError::NotAFile: return Named(set, path) + " is not a regular file";
      case MakeError::StubTooLong:
        return "the stub " + path + " is " + std::to_string(set.StubLength()) + " bytes; a sealed stub is at most " +
               std::to_string(MaxSealedStubLength) + " bytes, the length within which its seal is looked for";
      case MakeError::NotSealed: return notSealed + "it holds no length seal";
      case MakeError::SealedMoreThanOnce:
        return notSealed + "it holds the seal marker " + std::to_string(set.SealMarkerCount()) + " times, not once";
      case MakeError::SealCutOff: return notSealed + "its seal is cut off at the end of the file";
      case MakeError::SealedForOtherLength:
        return notSealed + "it is sealed for " + std::to_string(set.SealedLength()) + " bytes but is " +
               std::to_string(set.StubLength()) + " bytes";
      case MakeError::InputTooLarge:
        return "the input " + path + " is " + std::to_string(set.InputLength()) +
               " bytes; a self-build file can rebuild at most 2147483647 bytes";
      case MakeError::BecameShorter: return Named(set, path) + " became shorter while it was read; nothing was written";
      case MakeError::InputChanged: return "the input " + path + " changed while it was read; nothing was written";
      case MakeError::SetTooLarge:
        // The same sum that makes up OUT: stub, header and first piece. With the 445-byte header,
        // a stub of 300000 bytes leaves room for a first piece of at most 2147183202 bytes.
        return "the self-build file would be " + std::to_string(set.StubLength() + HeaderSize + plan.First) +
               " bytes, more than 2147483647: make the first piece smaller with --first-piece or --piece-size";
      case MakeError::TooManyPieceFiles:
        return "this would write " + std::to_string(plan.Files) + " piece files; at most " +
               std::to_string(maker::MaxPieceFiles) + " are written: choose a larger --piece-size";
      case MakeError::NoPieceFileForRest:
        // value_or keeps the text well defined even if the option is unset. With --pieces 1
        // --first-piece 100 and an input of 1000 bytes, the message speaks of 900 bytes left over.
        return "--pieces 1 with --first-piece " + std::to_string(options.Cut.FirstPiece.value_or(0)) + " leaves " +
               std::to_string(plan.Total - plan.First) + " bytes with no piece file to hold them";
      case MakeError::TooFewBytesForPieceFiles:
        // One is subtracted from --pieces because the first piece counts among them. With 100
        // bytes, --first-piece 98 and --pieces 5, 2 bytes are left for 4 piece files.
        return "after the first piece of " + std::to_string(plan.First) + " bytes, " +
               std::to_string(plan.Total - plan.First) + " bytes are left: too few for " +
               std::to_string(options.Cut.Pieces.value_or(1) - 1) + " piece files of at least one byte";
      case MakeError::TooFewBytesForPieces:
        return "the input has " + std::to_string(plan.Total) + " bytes: too few for " +
               std::to_string(options.Cut.Pieces.value_or(0)) + " pieces of at least one byte";
      case MakeError::NamesAFolder: return "the output " + path + " names a folder, not a file";
      case MakeError::IsTheInput:
        return Output(set, path) + " is the input " + set.InputPath() + "; it would be destroyed";
      case MakeError::IsTheStub: return Output(set, path) + " is the stub " + set.StubPath() + "; it would be destroyed";
      case MakeError::IsAFolder: return Output(set, path) + " is a folder";
      case MakeError::NamedAsOwnPiece: {
        // The failure carries only the path, so the number is found by comparing it with each
        // piece's path in turn. The loop ends at the last piece file at the latest, so it cannot
        // run past the plan.
        std::int64_t n = 1;
        while (n < plan.Files && set.PiecePath(n) != path) ++n;
        return "the output " + path + " has the name of its own piece file " + std::to_string(n) +
               ": choose another extension for OUT";
      }
      case MakeError::NamedAsOwnChecksums:
        return "the output " + path + " has the name of its own checksum file: choose another extension for OUT";
      case MakeError::Taken: return TakenText(set);
      case MakeError::RebuiltNameTaken:
        return "the rebuilt file's name " + set.RebuiltName() + " is also the name of " + path +
               ", so the checksum file could not tell them apart: choose another --file-name or OUT";
      case MakeError::RebuiltNameIsChecksums:
        return "the rebuilt file's name " + set.RebuiltName() + " is the name of the checksum file " + path +
               ": choose another --file-name or OUT";
      case MakeError::FolderInTheWay: {
        // Worked out again from OUT as it was typed, because failure.Path names the entry that is
        // in the way, which may be a parent of the folder wanted.
        const std::string folder = maker::SetMaker::OutputFolderOf(options.Out);
        return "cannot create the folder " + folder + " for " + options.Out + ": " + path + " is not a folder";
      }
      case MakeError::SigningFailed: break;  // said below, with the command's status
      case MakeError::SigningChangedData:
        return "the signing command changed more of " + path + " than a signature at its end (its header or its "
               "first piece, or it put something behind the signature): the set would not rebuild; nothing was "
               "written";
      case MakeError::CannotKeepExisting:
        return "cannot write the set into " + platform::FolderNamed(options.Out, false) +
               ": its file system can move a file into place only by replacing a file of that name, had one "
               "appeared meanwhile; give --force to allow that, or write the set into another folder; nothing was "
               "written";
      case MakeError::TextTooLong:
      case MakeError::NotInCodePage:
      case MakeError::NotPlainName: break;  // said by TextProblemText
    }
  const std::string reason = Reason(error);
  // The error alone says what the system refused; the set remembers which step it was doing.
  // FailedAction therefore has to be read before the set is used for anything else.
  switch (set.FailedAction()) {
    case maker::Action::Open: return "cannot open " + Named(set, path) + ": " + reason;
    case maker::Action::Read: return "cannot read " + Named(set, path) + ": " + reason;
    case maker::Action::CreateFolder:
      return "cannot create the folder " + maker::SetMaker::OutputFolderOf(options.Out) + " for " + options.Out +
             ": " + reason;
    case maker::Action::Create:
      // This error comes from the rebuild code's own set of errors, not the maker's, so the switch
      // above does not catch it.
      if (error == JoinError::NotAFile)
        return path + " exists and is not a regular file; nothing was written";
      // What is wrong with the name itself is said of the name.
      if (error == std::errc::filename_too_long || error == std::errc::not_a_directory)
        return "cannot write " + path + ": " + reason;
      // For other reasons, such as a missing permission, the folder is named rather than the file:
      // the file does not exist yet, and it is the folder that has to be changed.
      return "cannot create files in the folder " + platform::FolderNamed(path, false) + ": " + reason;
    case maker::Action::Write: return "cannot write " + path + ": " + reason;
    case maker::Action::Permissions: return "cannot set the permissions of " + path + ": " + reason;
    case maker::Action::Checksum: return "cannot compute the checksum of " + Named(set, path) + ": " + reason;
    case maker::Action::Sign:
      // Run words this case itself, with the exit status, before it gets here; this shorter text
      // keeps the function complete for other callers.
      if (error == maker::MakeError::SigningFailed) return "the signing command failed; nothing was written";
      return "cannot run the signing command: " + reason + "; nothing was written";
    case maker::Action::Place: {
      std::string text = "cannot put " + path + " in place: " + reason;
      // Only without --force can the message promise that nothing was written. With it, files
      // moved into place before the failure may have replaced earlier ones, and those are listed
      // so that the user knows what is gone.
      if (!options.Force) text += "; nothing was written";
      else if (!set.Replaced().empty()) {
        text += "; these files were already replaced:";
        for (const auto& done : set.Replaced()) text += "\n  " + done;
      }
      return text;
    }
    case maker::Action::None: break;
  }
  // For failures that are tied to no particular action, where the reason and perhaps a path are
  // all there is to tell.
  return path.empty() ? reason : path + ": " + reason;
}

void Report(const maker::SetMaker& set, const maker::HeaderFields& fields, const maker::WriteReport& written,
            Console& console) {
  const maker::Plan& plan = set.CutPlan();
  // The casts are needed because std::int64_t is long on some systems and long long on others,
  // while %lld expects long long. HeaderSize goes to %d uncast and so has to stay an int.
  std::printf("%s  %lld bytes (stub %lld + header %d + first piece %lld)\n", set.OutPath().c_str(),
              static_cast<long long>(set.StubLength() + HeaderSize + plan.First),
              static_cast<long long>(set.StubLength()), HeaderSize, static_cast<long long>(plan.First));
  // Counting starts at 1 because the first piece lies inside OUT, which has just been printed.
  // With no piece files the loop prints nothing.
  for (std::int64_t n = 1; n <= plan.Files; ++n)
    std::printf("%s  %lld bytes\n", set.PiecePath(n).c_str(), static_cast<long long>(plan.FileSize(n)));
  if (set.WritesChecksums())
    std::printf("%s  the SHA-256 of these files and of %s: send it with the pieces, so that the rebuild checks "
                "them\n",
                set.ChecksumPath().c_str(), QuotedText(fields.FileName).c_str());
  const std::string files = plan.Files == 0   ? "the first piece only"
                            : plan.Files == 1 ? "the first piece and 1 piece file"
                                              : "the first piece and " + std::to_string(plan.Files) + " piece files";
  // The count includes the first piece: a set without piece files reads "1 piece (the first piece
  // only)", one with 2 reads "3 pieces (the first piece and 2 piece files)".
  std::printf("header: file name %s, total size %lld bytes, %lld piece%s (%s)\n", QuotedText(fields.FileName).c_str(),
              static_cast<long long>(plan.Total), static_cast<long long>(plan.Files + 1), plan.Files == 0 ? "" : "s",
              files.c_str());
  std::printf("        title %s, target dir %s, auto build %s, delete after build %s\n",
              QuotedText(fields.Title).c_str(), QuotedText(fields.TargetDir).c_str(), fields.AutoBuild ? "on" : "off",
              fields.DeleteAfterBuild ? "on" : "off");

  const auto& removed = written.RemovedStale;
  if (!removed.empty()) {
    std::string text = removed.size() == 1 ? "removed 1 piece file"
                                           : "removed " + std::to_string(removed.size()) + " piece files";
    text += " of an earlier, longer set: " + removed.front();
    // Names only the first and last entry, which reads as a range, so the wording depends on the
    // list being in order of piece number.
    if (removed.size() > 1) text += " to " + removed.back();
    console.Note(text);
  }
  if (!written.LeftStale.empty()) {
    std::string why;
    // Tested before LeftStaleError, since a file left for want of proof was not kept because of an
    // error. The last branch takes any other error as the system's reason for refusing to remove
    // the file.
    if (written.LeftStaleUnproven)
      why = "nothing shows that it is a piece of the earlier set (it is neither listed in " +
            FileNameOf(set.ChecksumPath()) + " nor implied by the earlier self-build file's header)";
    else if (written.LeftStaleError == maker::MakeError::IsTheInput) why = "it is the input";
    else if (written.LeftStaleError == maker::MakeError::IsTheStub) why = "it is the stub";
    else if (written.LeftStaleError == maker::MakeError::NotAFile) why = "it is not a file";
    else why = "it could not be removed: " + Reason(written.LeftStaleError);
    console.Note("left " + written.LeftStale + " in place: " + why);
  }
  if (written.RemovedOldChecksums)
    console.Note("removed " + set.ChecksumPath() + " of an earlier set: this set has no checksum file");

  // Left over from an earlier set without --force: harmless, since the
  // rebuild stops at the total size, but worth knowing before the files are
  // passed on.
  if (plan.Files >= maker::FormatLimit) return;
  const std::string next = set.PiecePath(plan.Files + 1);
  // OUT itself can bear the next number: with OUT named a.003 and two piece files, a.001 and
  // a.002, the next path is a.003. Without the first test the new self-build file would be
  // reported as a leftover.
  if (next != set.OutPath() && platform::EntryAt(next) != platform::EntryKind::Missing)
    std::printf("note: %s exists but is no part of this set; the rebuild does not read it\n", next.c_str());
}

Outcome Run(const Options& options, Console& console) {
  // The values are matched by position, so their order has to follow the members of HeaderRequest.
  // INPUT goes in as well because its name is the default for the file name.
  maker::HeaderRequest asked{options.Title, options.Info, options.FileName, options.TargetDir,
                             options.Positional.front(), options.AutoBuild, options.DeleteAfterBuild};
  maker::HeaderFields fields;
  maker::TextProblem textProblem;
  // No stub has been opened yet, so false is passed and the message makes no claim about Windows
  // rules. Texts are checked this early so that a bad one is refused before any file is touched.
  if (const Failure failure = maker::HeaderFieldsFrom(asked, fields, textProblem))
    return TextProblemText(failure, textProblem, fields, false);

  ToolHost host(console, options);
  maker::SetMaker set(host);
  // Holds the set by reference and asks it for details such as sizes and the failed action, so it
  // has to be called right after the step that failed.
  auto failed = [&](const Failure& failure) -> Outcome { return Fail(FailureText(failure, set, options)); };
  std::string stub;
  // ParseArguments has ruled out --stub together with --for, so the order of these two branches
  // hides no choice of the user.
  if (options.Stub) stub = *options.Stub;
  else if (auto p = FindStub(options.For, stub)) return p;
  if (const Failure f = set.OpenStub(stub)) return failed(f);
  if (const Failure f = set.OpenInput(options.Positional.front())) return failed(f);

  // Checked as the stub will check it: a Linux stub reads the bytes as
  // UTF-8 (others as Windows-1252), a Windows stub as they are.
  const bool windows = set.StubIsWindowsProgram();
  // Can be decided only now that the stub is open, yet it is still a request that does not fit
  // together, so it ends as a usage problem.
  if (options.SignCommand && !windows)
    return Usage("--sign-command signs Windows programs, and the stub " + set.StubPath() + " is not one");
  const bool nameGiven = options.FileName.has_value();
  // Comes before CheckRebuiltName so that the name is checked in the bytes that will be stored.
  // Where the native texts are not UTF-8 there is nothing to convert from, and the step is
  // skipped.
  if (windows && platform::NativeTextIsUtf8)
    if (const Failure f = maker::ToWindowsCodePage(fields, nameGiven, textProblem))
      return TextProblemText(f, textProblem, fields, windows);
  if (const Failure f = maker::CheckRebuiltName(fields, windows, nameGiven, textProblem))
    return TextProblemText(f, textProblem, fields, windows);

  // Needs the input's length from OpenInput, and has to come before SetDestination, which can look
  // for clashes and existing files only when the number of piece files is known.
  if (const Failure f = set.PlanCut(options.Cut)) return failed(f);
  if (const Failure f = set.MakeOutputFolder(options.Out, false)) return failed(f);
  if (const Failure f = set.SetDestination(options.Out, options.Force, options.Checksums)) return failed(f);
  if (const Failure f = set.MakeOutputFolder(options.Out, true)) return failed(f);
  maker::WriteReport written;
  // Started only after all the checks above, so a refused request shows no progress line before
  // its error.
  host.Start(set.InputLength());
  const Failure failure = set.Write(fields, written);
  // Called whether or not Write succeeded, so that the error or the report below starts on a line
  // of its own.
  host.Finish();
  // Handled apart from the other failures because the exit status is kept in the host, which
  // FailureText does not see.
  if (failure.Error == maker::MakeError::SigningFailed)
    return Fail("the signing command failed (exit status " + std::to_string(host.SignStatus) + ") on " + options.Out +
                "; nothing was written");
  if (failure) return failed(failure);
  if (!options.Quiet) Report(set, fields, written, console);
  return {};
}

int MakeCommandUnchecked(std::string_view program, int argc, const char* const* argv) {
  // The one place where problems become messages and exit statuses; the functions above hand back
  // an Outcome instead. It is created first because even a bad command line needs it for its
  // message.
  Console console(program);
  Options options;
  if (auto problem = ParseArguments(argc, argv, options)) {
    console.Error(problem->Text);
    // A string_view need not end with a null, so its length is passed as the precision, which
    // printf takes as an int.
    std::fprintf(stderr, "Try '%.*s --help'.\n", static_cast<int>(program.size()), program.data());
    return ExitUsage;
  }
  // Tested before Version, so with both options given the help is shown and the version is not.
  if (options.Help) {
    const std::string help = HelpText();
    std::fwrite(help.data(), 1, help.size(), stdout);
    return ExitOk;
  }
  if (options.Version) {
    std::printf("%.*s %s\n", static_cast<int>(program.size()), program.data(), SELFBUILD_VERSION);
    return ExitOk;
  }
  // Set up only for a real run, before Run opens or writes anything. From here on an interrupt is
  // noted and noticed through ToolHost::StopRequested, instead of ending the process halfway
  // through a file.
  platform::CatchInterrupts();
  int exit = ExitOk;
  if (auto problem = Run(options, console)) {
    console.Error(problem->Text);
    exit = problem->Usage ? ExitUsage : ExitFailure;
  }
  // Everything is cleaned up by now.
  std::fflush(nullptr);
  // Has to come after Run has returned, when its SetMaker is destroyed, and after the flush,
  // because a process ended by a signal does not write out its stream buffers. If this call
  // returns, the status worked out above is used.
  platform::EndByInterrupt();
  return exit;
}

}  // namespace

int MakeCommand(std::string_view program, int argc, const char* const* argv) {
  // The whole command runs first, as the argument of OutputChecked, so the check sees the output
  // after everything has been printed and can still change the exit status.
  return OutputChecked(program, MakeCommandUnchecked(program, argc, argv));
}

}  // namespace cli
