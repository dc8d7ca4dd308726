// Messages and the progress line of the command-line programs.
#include "cli/Console.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/Sizes.h"
#include "container/HeaderText.h"
#include "platform/Console.h"

namespace cli {

namespace {

// Division rounds down, so 999 of 1000 shows 99% and 100% appears only once everything is done. An
// empty total counts as finished, which also avoids dividing by zero. The padded number keeps the
// text behind it from shifting between redraws.
std::string Percent(std::int64_t done, std::int64_t total) {
  char text[16];
  std::snprintf(text, sizeof text, "%3d%%", total > 0 ? static_cast<int>(done * 100 / total) : 100);
  return text;
}

}  // namespace

// Header texts and file names are the file maker's: these would be obeyed
// by a terminal (an escape sequence retitles or clears it, or hides text), so
// they never reach it as they are.
std::size_t ControlAt(std::string_view text, std::size_t i) {
  // Without the cast, a signed char would make every byte from 0x80 up negative, and UTF-8 text
  // would pass for control characters.
  const auto c = static_cast<unsigned char>(text[i]);
  if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) return 1;
  // C1 controls take two bytes in UTF-8, C2 80 to C2 9F. C2 A0, a no-break space, passes.
  if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
      static_cast<unsigned char>(text[i + 1]) <= 0x9F)
    return 2;
  return 0;
}

std::string Shown(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t control = ControlAt(text, i);
    if (control == 0) {
      out += text[i];
    } else {
      out += '?';
      // The loop adds the last one itself, so a two-byte control becomes a single question mark.
      i += control - 1;
    }
  }
  return out;
}

std::string Text(std::string_view bytes) { return DecodeHeaderText(bytes); }

int OutputChecked(std::string_view program, int status) {
  // Cleared so that only this flush can supply the reason printed below.
  errno = 0;
  // A flush that fails says why; an error of an earlier write is only
  // remembered by the stream.
  const bool outFlushed = std::fflush(stdout) == 0;
  const int why = outFlushed ? 0 : errno;
  const bool outFailed = !outFlushed || std::ferror(stdout);
  if (outFailed)
    std::fprintf(stderr, "%.*s: write error on standard output%s%s\n", static_cast<int>(program.size()),
                 program.data(), why ? ": " : "", why ? std::strerror(why) : "");
  const bool errFailed = std::fflush(stderr) != 0 || std::ferror(stderr);
  // A failed write turns success into failure, but a status that already reports another error is
  // kept. Trouble on stderr shows only here, as there is nowhere left to print it.
  return (outFailed || errFailed) && status == ExitOk ? ExitFailure : status;
}

// Ends an open progress line first, so the message starts on a line of its own. Decoding comes
// before masking, so that Shown examines the bytes that are printed.
void Console::Note(const std::string& text) {
  EndLine();
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(Program.size()), Program.data(), Shown(Text(text)).c_str());
}

void Console::Redraw(const std::string& text) {
  // One column stays free: a full line could wrap, and the carriage return would then reach only
  // the start of the second row.
  const std::size_t columns = static_cast<std::size_t>(platform::TerminalColumns()) - 1;
  const std::string shown = Shown(Text(text));
  std::string line = shown.substr(0, columns);
  // Spaces cover what a longer previous text left behind: after 40 characters, a text of 30 gets
  // 10 spaces. LastWidth then keeps the 30, without the padding.
  line.resize(std::max(line.size(), LastWidth), ' ');
  LastWidth = std::min(shown.size(), columns);
  std::fprintf(stderr, "\r%s", line.c_str());
  std::fflush(stderr);
  Open = true;
}

void Console::EndLine() {
  if (!Open) return;
  std::fputc('\n', stderr);
  Open = false;
  LastWidth = 0;
}

// Returns nothing on success, or the error text, in which case mode keeps its value.
std::optional<std::string> ParseProgressMode(std::string_view value, ProgressMode& mode) {
  if (value == "auto") mode = ProgressMode::Auto;
  else if (value == "always") mode = ProgressMode::Always;
  else if (value == "never") mode = ProgressMode::Never;
  else return "--progress takes auto, always or never, not " + std::string(value);
  return std::nullopt;
}

ProgressLine::ProgressLine(Console& console, std::int64_t total, ProgressMode mode, bool quiet)
    : Out(console), Total(total), Started(Clock::now()) {
  const bool terminal = platform::StandardErrorIsTerminal();
  // At most one of the two styles is on. Auto redraws on a terminal and prints steps elsewhere;
  // Never and quiet turn both off.
  Redrawn = !quiet && (mode == ProgressMode::Always || (mode == ProgressMode::Auto && terminal));
  Steps = !quiet && !Redrawn && mode != ProgressMode::Never;
}

void ProgressLine::Show(std::int64_t done, std::string_view what) {
  if (!Redrawn) return;
  const auto now = Clock::now();
  // At most five redraws a second, but the final state is exempt so the line does not stop short
  // of 100%.
  if (now - LastDraw < std::chrono::milliseconds(200) && done != Total) return;
  LastDraw = now;
  Out.Redraw(Text(done, Total, std::chrono::duration<double>(now - Started).count(), what));
}

void ProgressLine::Step(std::int64_t done, std::string_view what) {
  if (!Steps) return;
  Out.Note(std::string(what) + ": " + Grouped(done) + " of " + Grouped(Total) + " bytes (" + Percent(done, Total) +
           ")");
}

std::string ProgressLine::Text(std::int64_t done, std::int64_t total, double seconds, std::string_view what) {
  // The average since the start; in the first 0.05 seconds it would be too erratic to show. A rate
  // of zero also skips the division below.
  const double rate = seconds > 0.05 ? static_cast<double>(done) / seconds : 0;
  std::string line = Percent(done, total) + "  " + Human(static_cast<double>(done)) + " of " +
                     Human(static_cast<double>(total));
  if (rate > 0) {
    line += "  " + Human(rate) + "/s";
    // With 150 of 600 MB done in 30 seconds, the rate is 5 MB/s and the remaining 450 MB give
    // "1:30 left". Minutes run on past 59.
    const auto left = static_cast<long long>(static_cast<double>(total - done) / rate);
    char eta[32];
    std::snprintf(eta, sizeof eta, "  %lld:%02lld left", left / 60, left % 60);
    line += eta;
  }
  if (!what.empty()) line += "  " + std::string(what);
  return line;
}

}  // namespace cli
