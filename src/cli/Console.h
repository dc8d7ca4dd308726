// What the command-line programs print on standard error: messages prefixed
// with the program's name, and the progress line, redrawn in place on a
// terminal (percent, bytes, rate, time left) or a line per step elsewhere.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cli {

// The commands' exit statuses.
inline constexpr int ExitOk = 0;
inline constexpr int ExitFailure = 1;
inline constexpr int ExitUsage = 2;     // the command line is wrong
inline constexpr int ExitMismatch = 3;  // the data does not match its checksums or sizes

// A command's exit status once what it wrote to standard output and
// standard error has been flushed: ExitFailure instead of ExitOk where
// either could not be written (a full disk, a closed file), said on standard
// error where that still can be, so that a script never takes an empty or
// cut report for a success.
int OutputChecked(std::string_view program, int status);

// Header texts and paths alike: valid UTF-8 as it is, other bytes read as
// Windows-1252, so that what is shown or put into JSON is always UTF-8.
std::string Text(std::string_view bytes);
// The length of the control character at text[i] in UTF-8 (C0 but line
// breaks and tabs, DEL, C1), or 0.
std::size_t ControlAt(std::string_view text, std::size_t i);
// Text for people on a terminal: control characters shown as '?'.
std::string Shown(std::string_view text);

// Every message passes through Shown(Text()): file names in it (inputs,
// pieces, the output) may hold escape sequences or bytes that are not UTF-8,
// and are shown as header texts are.
class Console {
 public:
  explicit Console(std::string_view program) : Program(program) {}
  void Error(const std::string& text) { Note(text); }
  void Note(const std::string& text);
  // A line redrawn in place on a terminal.
  void Redraw(const std::string& text);
  void EndLine();

 private:
  std::string_view Program;
  bool Open = false;
  std::size_t LastWidth = 0;
};

// --progress WHEN: auto (redrawn on a terminal, a line per step otherwise),
// always (redrawn), never.
enum class ProgressMode { Auto, Always, Never };
std::optional<std::string> ParseProgressMode(std::string_view value, ProgressMode& mode);

// The progress of one run of total bytes on a console.
class ProgressLine {
 public:
  ProgressLine(Console& console, std::int64_t total, ProgressMode mode, bool quiet);
  // Redraws the line at most five times a second, and at the end. what
  // names the file being read or written.
  void Show(std::int64_t done, std::string_view what);
  // A line of its own, where the line is not redrawn ("what: 9,000,000 of
  // 23,000,000 bytes ( 39%)").
  void Step(std::int64_t done, std::string_view what);
  void Finish() { Out.EndLine(); }
  bool Live() const { return Redrawn; }

  // The text of the redrawn line, for done bytes after seconds.
  static std::string Text(std::int64_t done, std::int64_t total, double seconds, std::string_view what);

 private:
  using Clock = std::chrono::steady_clock;
  Console& Out;
  std::int64_t Total;
  Clock::time_point Started;
  Clock::time_point LastDraw{};
  bool Redrawn = false;
  bool Steps = false;
};

}  // namespace cli
