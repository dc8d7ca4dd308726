// The Windows stub given options: the same options, texts and exit statuses
// as the Linux stub's (cli/JoinCommand), for its own file, without a window.
// cli/JoinCommand with what it brings (its text building, the C runtime's
// formatted printing, the verifier's worker threads) would add more than the
// whole stub's size, so the Windows stubs carry this smaller front end over
// the same engine: texts put together piece by piece in one buffer, numbers
// written by hand, output written to the system's handles directly.
// Left out for the size: the progress line shows percent and bytes only
// (no rate or time left), and the hints that tell a piece cut short from a
// missing one (the missing piece is named in both cases).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <optional>

#include "Version.h"
#include "container/HeaderText.h"
#include "container/PieceNames.h"
#include "container/StubImage.h"
#include "platform/Interrupt.h"
#include "platform/Platform.h"
#include "rebuild/ChecksumFile.h"
#include "rebuild/Rebuild.h"
#include "rebuild/Verify.h"
#include "stub/StubOptions.h"

namespace stuboptions {

namespace {

// Runs the stub as a command-line program: Run has Parse turn argv into a Request, refuses options
// that contradict each other, and finds the header and the first piece's end in the program's own
// file. The result, a Located, goes to Info, which describes the set, or to Rebuild, which joins
// the pieces through a RebuildSession. Host stands between that session and the user: it draws
// progress, looks in the pieces folder and passes an interrupt on. Results go to standard output
// through a Line, messages and progress to standard error through the one Console.
constexpr int ExitOk = 0, ExitFailure = 1, ExitUsage = 2, ExitMismatch = 3;

// A number written with thousands separators (1,234,567), or plain.
struct Grouped {
  std::int64_t N;
};
// For numbers that a program may read back, such as the JSON fields, and for short ones such as a
// percentage or a line number.
struct Plain {
  std::int64_t N;
};
// Header text or a name: read as UTF-8, else as Windows-1252, and control
// characters shown as '?', so that no name can steer the console.
struct Shown {
  std::string_view Bytes;
};
// The same as a JSON string.
struct Json {
  std::string_view Bytes;
};
// true or false in JSON.
struct Flag {
  bool On;
};

// Text put together piece by piece in one buffer and written at once to
// standard output or error, with a Windows console program's line ends.
// Its members are called from many places and never inlined: inlined,
// each call would be a copy of the loop.
class Line {
 public:
  [[gnu::noinline]] Line& operator<<(std::string_view text);
  // Literals without a length computed at every call.
  [[gnu::noinline]] Line& operator<<(const char* text) { return *this << std::string_view(text); }
  [[gnu::noinline]] Line& operator<<(Plain n);
  [[gnu::noinline]] Line& operator<<(Grouped n);
  [[gnu::noinline]] Line& operator<<(Shown text);
  [[gnu::noinline]] Line& operator<<(Json text);
  [[gnu::noinline]] Line& operator<<(Flag flag);
  // Pads what was written since mark to width characters.
  [[gnu::noinline]] void PadFrom(std::size_t mark, std::size_t width);
  std::size_t Size() const { return Text.size(); }
  std::string_view View() const { return Text; }
  [[gnu::noinline]] void WriteTo(DWORD stream);

 private:
  std::string Text;
};

// "ab\n" becomes four bytes in the buffer, so Size and PadFrom count the added '\r' too. Text
// handed in must not hold "\r\n" already, or the '\r' would be doubled.
Line& Line::operator<<(std::string_view text) {
  for (char c : text) {
    if (c == '\n') Text += '\r';
    Text += c;
  }
  return *this;
}

Line& Line::operator<<(Plain n) { return *this << std::string_view(DecimalText(n.N)); }

// Commas go in from the right, so the positions still to come do not shift: 1234567 becomes
// 1234,567 at i = 4, then 1,234,567 at i = 1. The loop stops at i = 0, so 123456 gets no comma in
// front.
Line& Line::operator<<(Grouped n) {
  std::string digits = DecimalText(n.N);
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<std::size_t>(i), ",");
  return *this << std::string_view(digits);
}

Line& Line::operator<<(Flag flag) { return *this << (flag.On ? std::string_view("true") : std::string_view("false")); }

// Width is counted in bytes from mark. "File:" padded to 20 gets 15 spaces; text already as wide
// as that or wider is left as it is, with no space added.
void Line::PadFrom(std::size_t mark, std::size_t width) {
  if (Text.size() < mark + width) Text.append(mark + width - Text.size(), ' ');
}

void Line::WriteTo(DWORD stream) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(stream), Text.data(), static_cast<DWORD>(Text.size()), &written, nullptr);
  // Emptied after each write, so that the same Line can take the next message; Console relies on
  // this.
  Text.clear();
}

// C1 controls in UTF-8: 0xC2 0x80 to 0xC2 0x9F.
bool C1At(const std::string& text, std::size_t i) {
  return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
         (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
}

Line& Line::operator<<(Shown shown) {
  const std::string text = DecodeHeaderText(shown.Bytes);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool c1 = C1At(text, i);
    // Line breaks and tabs stay, because Info shows the description over several lines. A C1
    // control is two bytes but gives one '?': adding c1 to i steps over the second byte.
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F || c1) {
      Text += '?';
      i += c1;
    } else {
      Text += static_cast<char>(c);
    }
  }
  return *this;
}

Line& Line::operator<<(Json json) {
  const std::string text = DecodeHeaderText(json.Bytes);
  Text += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool c1 = C1At(text, i);
    if (c == '"' || c == '\\') {
      Text += '\\';
      Text += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F || c1) {
      // Every control character as an escape.
      const unsigned code = c1 ? static_cast<unsigned char>(text[++i]) : c;
      Text += "\\u00";
      Text += "0123456789abcdef"[code >> 4];
      Text += "0123456789abcdef"[code & 15];
    } else {
      Text += static_cast<char>(c);
    }
  }
  Text += '"';
  return *this;
}

// Messages on standard error, prefixed with the program's name, and the
// progress line redrawn in place above them.
class Console {
 public:
  explicit Console(std::string_view program) : Program(program) {}
  // The message begins; the caller adds to it and calls Say.
  Line& Message() {
    // A progress line still open is ended first, so the message starts on a line of its own. It is
    // then built in the same buffer the progress line uses, so nothing may be redrawn between
    // Message and Say.
    EndLine();
    return Text << Program << ": ";
  }
  void Say() { (Text << "\n").WriteTo(STD_ERROR_HANDLE); }
  Line& Redraw() { return Text << "\r"; }
  // '\r' moves the cursor back without erasing, so the three blanks cover what a slightly longer
  // line left behind. The line stays open until EndLine, which Message calls too.
  void Drawn() {
    (Text << "   ").WriteTo(STD_ERROR_HANDLE);
    Open = true;
  }
  void EndLine() {
    if (Open) (Text << "\n").WriteTo(STD_ERROR_HANDLE);
    Open = false;
  }
  // A view, not a copy: the string behind it must outlive the Console. Run declares its program
  // string before the console for this.
  std::string_view Program;

 private:
  Line Text;
  bool Open = false;
};

struct Request {
  std::string OutDir, PiecesDir;
  std::string_view Progress = "auto";
  const char* Name = nullptr;
  // -1 stands for not given, since 0 is a length that --stub-length accepts.
  std::int64_t StubLength = -1;
  // Indexed by Id but sized by the Options table, so each Id's value must stay below the number of
  // entries there.
  bool Given[std::size(Options)] = {};
  bool Has(Id id) const { return Given[static_cast<std::size_t>(id)]; }
};

// Reads argv as selfbuild-join does; false, with the problem written into
// problem, at the first that is refused.
bool Parse(int argc, char** argv, Request& r, Line& problem) {
  bool ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // The stub takes no file argument, so anything that is not an option is refused, a lone "-"
    // and whatever follows "--" included. The size is tested first, so arg[0] is not read from an
    // empty argument.
    if (ended || arg.size() < 2 || arg[0] != '-') {
      problem << "unexpected argument " << arg;
      return false;
    }
    if (arg == "--") {
      ended = true;
      continue;
    }
    std::string_view name = arg;
    const char* value = nullptr;
    if (arg.starts_with("--"))
      if (const auto eq = arg.find('='); eq != std::string_view::npos) {
        // Split at the first '=', so --pieces-dir=a=b gives "a=b". The value points into argv
        // itself and so stays null-terminated and valid for the whole run, which r.Name and
        // r.Progress need.
        name = arg.substr(0, eq);
        value = argv[i] + eq + 1;
      }
    const Spelling* option = nullptr;
    // A short option must stand alone: -oDIR or -qf match nothing here and are reported as
    // unknown.
    for (const Spelling& o : Options)
      if (o.Long == name || (o.Short != 0 && name.size() == 2 && name[1] == o.Short)) option = &o;
    if (!option) {
      problem << "unknown option " << name;
      return false;
    }
    // Kept by Id and not by spelling, so -o together with --output counts as given twice.
    bool& seen = r.Given[static_cast<std::size_t>(option->Is)];
    if (seen) {
      problem << name << " is given twice";
      return false;
    }
    seen = true;
    if (!option->Value) {
      // The test is for the pointer, not for its text, so --quiet= is refused like --quiet=1.
      if (value) {
        problem << name << " takes no value";
        return false;
      }
      continue;
    }
    // The next argument is taken whatever it looks like: -o --force rebuilds into a folder named
    // "--force". Moving i on keeps the loop from reading it again as an option.
    if (!value && i + 1 < argc) value = argv[++i];
    if (!value) {
      problem << name << " needs a value";
      return false;
    }
    const std::string_view text = value;
    switch (option->Is) {
      case Id::Output:
      case Id::PiecesDir:
        // An empty OutDir or PiecesDir means "not given" to Run, Rebuild and Host, so an empty
        // value has to be refused here.
        if (text.empty()) {
          problem << (option->Is == Id::Output ? "-o" : "--pieces-dir") << " needs a value";
          return false;
        }
        (option->Is == Id::Output ? r.OutDir : r.PiecesDir) = value;
        break;
      case Id::Name:
        if (const std::string_view why = WindowsFileNameProblem(text); !why.empty()) {
          problem << "--name " << text << ": the file name " << why;
          return false;
        }
        r.Name = value;
        break;
      case Id::StubLength: {
        std::int64_t n = 0;
        bool digits = !text.empty() && text.size() <= 10;
        for (char c : text) {
          digits = digits && c >= '0' && c <= '9';
          n = n * 10 + (c - '0');
        }
        // The limit is the largest signed 32-bit number, because Rebuild casts the offset to
        // std::int32_t for the session: 2147483647 passes, 2147483648 is refused.
        if (!digits || n > 2'147'483'647) {
          problem << "--stub-length " << text << " is not a length in bytes";
          return false;
        }
        r.StubLength = n;
        break;
      }
      // Any other option that takes a value ends up here, so a new one needs a case of its own
      // above.
      default:  // --progress
        if (text != "auto" && text != "always" && text != "never") {
          problem << "--progress takes auto, always or never, not " << text;
          return false;
        }
        r.Progress = text;
        break;
    }
  }
  return true;
}

struct Located {
  std::string Self;
  SelfBuildHeader Header{};
  std::int64_t Offset = 0, Length = 0, DataEnd = 0;
  // What lies between the end of the header and DataEnd. With the header at byte 300,000 and
  // DataEnd at 900,000 it is 600,000 less HeaderSize; a signature behind DataEnd is not counted.
  std::int64_t FirstPiece() const { return DataEnd - Offset - HeaderSize; }
};

// The progress of a rebuild on the console, and the pieces folder for a
// piece not beside the self-build file.
class Host final : public RebuildHost {
 public:
  Host(Console& console, RebuildSession& session, const Request& r)
      : Out(console), Session(session), PiecesDir(r.PiecesDir), Total(session.Header.TotalSize()) {
    DWORD mode = 0;
    // GetConsoleMode succeeds only on a console handle, so standard error sent to a file or a pipe
    // does not count as a terminal.
    const bool terminal = ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
    const bool quiet = r.Has(Id::Quiet);
    // At most one of the two styles is on. "auto" redraws on a terminal and writes a line per step
    // elsewhere; "always" redraws even into a file; "never" and --quiet turn both off.
    Redrawn = !quiet && (r.Progress == "always" || (r.Progress == "auto" && terminal));
    Steps = !quiet && !Redrawn && r.Progress != "never";
  }
  std::string MissingPiece;
  std::string LookedIn;

  bool Progress(std::int64_t written) {
    // At most one redraw every 200 ms, but the last position is drawn at once so that the line
    // ends at 100%. The unsigned subtraction stays right when the tick count wraps round to zero.
    if (Redrawn && (written == Total || ::GetTickCount() - Last >= 200)) {
      Last = ::GetTickCount();
      Bytes(Percent(Out.Redraw(), written), written) << "  " << Piece();
      Out.Drawn();
    }
    return platform::InterruptCaught() == 0;
  }
  void SetProgressRange(std::int32_t) override {}
  void SetProgressPosition(std::int32_t position) override {
    // The result can be dropped here: ProcessPendingEvents passes an interrupt to the session by
    // way of StopRequested.
    Progress(position);
    if (Steps && position > 0) {
      Percent(Bytes(Out.Message() << Piece() << ": ", position) << " (", position) << ")";
      Out.Say();
    }
  }
  void ProcessPendingEvents() override {
    if (platform::InterruptCaught() != 0) Session.StopRequested = true;
  }
  void ShowInfo(std::string_view) override {}
  std::string LocatePiece(const std::string& expectedPath) override {
    // Set anew at each call, so it names the folders searched for the latest piece. MissingPiece
    // is filled only when the pieces folder fails as well, and Rebuild takes a non-empty one as
    // the reason the join failed.
    LookedIn = platform::FolderNamed(expectedPath);
    if (!PiecesDir.empty()) {
      const std::string there = platform::Joined(PiecesDir, platform::FileNameOf(expectedPath));
      if (platform::FileExists(there)) return there;
      LookedIn += " and ";
      LookedIn += PiecesDir;
    }
    MissingPiece = expectedPath;
    return {};
  }

 private:
  Line& Percent(Line& line, std::int64_t done) const {
    // An empty file counts as done, which also avoids dividing by zero. The padding keeps the
    // redrawn line in place: 7 is shown as "  7%", 42 as " 42%".
    const std::int64_t percent = Total > 0 ? done * 100 / Total : 100;
    return line << (percent < 10 ? "  " : percent < 100 ? " " : "") << Plain{percent} << "%";
  }
  Line& Bytes(Line& line, std::int64_t done) const {
    return line << "  " << Grouped{done} << " of " << Grouped{Total} << " bytes";
  }
  // Until a piece file has been used, the bytes come from the self-build file's own first piece,
  // so its name is shown.
  Shown Piece() const {
    return {platform::FileNameOf(Session.UsedPieces.empty() ? Session.SelfPath : Session.UsedPieces.back())};
  }
  Console& Out;
  RebuildSession& Session;
  std::string PiecesDir;
  std::int64_t Total;
  DWORD Last = 0;
  bool Redrawn = false, Steps = false;
};

// Text and JSON come from one pass over the same values, so a field added to one form is easily
// added to the other. Everything gathers in out and is written in one go at the end. The status is
// ExitOk even where a piece is missing: the answer is in the text.
int Info(const Request& r, const Located& at) {
  const SelfBuildHeader& h = at.Header;
  const std::int64_t total = h.TotalSize();
  const std::int64_t first = at.FirstPiece();
  const bool json = r.Has(Id::Json);
  const OutputName name = NativeOutputFileName(h.FileName.View());
  const std::string sums = ChecksumFilePath(at.Self);
  const bool hasSums = platform::FileExists(sums);
  // Whatever follows the first piece's end is the signature; 0 means there is none.
  const std::int64_t signature = at.Length - at.DataEnd;
  const std::string_view kind = StubKindName(sizeof(void*) == 8 ? StubKind::Windows64 : StubKind::Windows32);
  const std::string_view foundBy = r.Has(Id::StubLength) ? "given with --stub-length" : "this program's own length";
  Line out;
  std::size_t mark = 0;
  // A row of the text, or a field of the JSON object.
  auto row = [&](std::string_view label, std::string_view key) -> Line& {
    if (json) return out << "  \"" << key << "\": ";
    mark = out.Size();
    out << label;
    out.PadFrom(mark, 20);
    return out;
  };
  // In JSON each field ends with a comma, so the last one, "checksums", must write its own ending
  // without it.
  const std::string_view end = json ? ",\n" : "\n";
  if (json) out << "{\n";
  (json ? row("", "file") << Json{at.Self} : row("File:", "") << Shown{at.Self}) << end;
  if (json)
    row("", "stub") << "{\"kind\": " << Json{kind} << ", \"length\": " << Plain{at.Offset}
                    << ", \"found_by\": " << Json{foundBy} << "}" << end;
  else
    row("Stub:", "") << kind << ", " << Grouped{at.Offset} << " bytes (" << foundBy << ")" << end;
  if (json) row("", "header_offset") << Plain{at.Offset} << end;
  else row("Header at:", "") << "byte " << Grouped{at.Offset} << end;
  auto text = [&](std::string_view label, std::string_view key, std::string_view bytes) -> Line& {
    return json ? row(label, key) << Json{bytes} : row(label, key) << Shown{bytes};
  };
  text("Title:", "title", h.Title.View()) << end;
  if (json) {
    text("", "description", h.Info.View()) << end;
  } else {
    // The description's lines one under the other.
    std::string lines;
    // '\r' is dropped and each line break is followed by 20 spaces, the width row gives its
    // labels, so that further lines stand under the first: "a\r\nb" puts b below a.
    for (char c : h.Info.View()) {
      if (c == '\r') continue;
      lines += c;
      if (c == '\n') lines.append(20, ' ');
    }
    row("Description:", "") << Shown{lines} << end;
  }
  text("File name:", "file_name", h.FileName.View());
  // The file name's row is still open here. JSON ends it and adds a field of its own; the text
  // form adds the reason to the same row when the name is refused.
  if (json) out << end << "  \"file_name_usable\": " << Flag{name.Accepted()} << end;
  else (name.Accepted() ? out : out << " (refused: the file name " << name.Problem << ")") << end;
  if (json) text("", "build_to", h.TargetDir.View()) << end;
  else if (h.TargetDir.Empty()) row("Build To:", "") << "none (the temporary folder)" << end;
  else text("Build To:", "", h.TargetDir.View()) << " (not used here: -o says where)" << end;
  if (json) {
    row("", "total_size") << Plain{total} << end;
    row("", "automatic_build") << Flag{h.AutoBuild != 0} << end;
    row("", "delete_after_build") << Flag{h.DeleteAfterBuild != 0} << end;
    row("", "first_piece") << Plain{first} << end;
    if (signature > 0)
      row("", "signature") << "{\"offset\": " << Plain{at.DataEnd} << ", \"length\": " << Plain{signature} << "}" << end;
    else
      row("", "signature") << "null" << end;
    out << "  \"pieces\": [";
  } else {
    row("Size:", "") << Grouped{total} << " bytes" << end;
    row("Automatic build:", "") << (h.AutoBuild ? "yes" : "no") << end;
    row("Delete after build:", "") << (h.DeleteAfterBuild ? "yes" : "no") << end;
    row("First piece:", "") << Grouped{first} << " bytes" << end;
    if (signature > 0)
      row("Signature:", "") << Grouped{signature} << " bytes at byte " << Grouped{at.DataEnd}
                            << " (not part of the first piece)" << end;
    else
      row("Signature:", "") << "none" << end;
  }
  // The piece files the rebuild would read, up to the first missing one.
  std::int64_t present = first;
  bool missing = false;
  std::int32_t n = 0;
  // With a total of 1,000 and a first piece of 400, pieces of 300 and 300 end the loop at n = 2.
  // Where the first piece already holds everything, n stays 0 and no piece file is looked for.
  while (present < total && !missing) {
    std::string path = PieceFileName(at.Self, ++n, platform::NativePathRules.ExtensionStops);
    const std::string pieceName = platform::FileNameOf(path);
    // Beside the self-build file first, then in the pieces folder, the same order as in a rebuild.
    // pieceName was taken before, so it does not change with the folder.
    if (!platform::FileExists(path) && !r.PiecesDir.empty()) path = platform::Joined(r.PiecesDir, pieceName);
    std::error_code ec;
    platform::File file = platform::File::OpenRead(path, platform::Sharing::Read, ec);
    const std::int64_t length = ec ? -1 : file.Length(ec);
    // A file that is there but cannot be opened or measured is listed as missing too.
    missing = ec || length < 0;
    if (json) {
      // The separator goes before each entry, so no comma is left behind the last one.
      out << (n == 1 ? "\n" : ",\n") << "    {\"name\": " << Json{pieceName} << ", \"present\": " << Flag{!missing};
      if (!missing) out << ", \"path\": " << Json{path} << ", \"length\": " << Plain{length};
      out << "}";
    } else {
      row(n == 1 ? "Piece files:" : "", "") << Shown{pieceName} << "  ";
      if (missing) out << "missing";
      else out << Grouped{length} << " bytes";
      const std::string folder = platform::FolderNamed(path);
      if (!missing && folder != platform::FolderNamed(at.Self)) out << " in " << Shown{folder};
      out << end;
    }
    if (!missing) present += length;
  }
  // More bytes than the total is not complete either; the text form then says how many the pieces
  // hold.
  const bool complete = !missing && present == total;
  if (json) {
    out << (n == 0 ? "],\n" : "\n  ],\n");
    row("", "complete") << Flag{complete} << end;
    row("", "checksums");
    if (hasSums) out << Json{sums} << "\n}\n";
    else out << "null\n}\n";
  } else {
    if (n == 0) row("Piece files:", "") << "none needed" << end;
    row("Complete:", "");
    if (missing) out << "no, a piece file is missing";
    else if (complete) out << "yes";
    else out << "no, the pieces hold " << Grouped{present} << " bytes";
    out << end;
    row("Checksums:", "");
    if (hasSums) out << Shown{sums};
    else out << "none";
    out << end;
  }
  out.WriteTo(STD_OUTPUT_HANDLE);
  return ExitOk;
}

// What can be refused without reading the pieces is refused first: the name, the folder, an
// existing output, the checksum file. Then the session, its host and the verifier are set up,
// JoinPieces does the work, and what it left in them is turned into a message and a status. Pieces
// are deleted only after a successful join, and the output's path is written last.
int Rebuild(const Request& r, Console& console, const Located& at) {
  const bool check = r.Has(Id::Check);
  const std::string_view unwritten = check ? "" : "; nothing was written";
  const SelfBuildHeader& header = at.Header;
  const std::int64_t total = header.TotalSize();
  const std::string& self = at.Self;
  const OutputName headerName = NativeOutputFileName(header.FileName.View());
  // The caller has already built its message in the console; this sends it and hands the status
  // back.
  auto fail = [&](int status) {
    console.Say();
    return status;
  };
  // --name takes the place of the header's name, and --check writes no file, so an unusable name
  // matters in neither case.
  if (!r.Name && !headerName.Accepted() && !check) {
    console.Message() << "the header's file name " << Json{header.FileName.View()}
                      << " cannot be used: the file name " << headerName.Problem << "; give another with --name";
    return fail(ExitFailure);
  }
  std::string outputPath;
  if (!check) {
    const std::string dir = platform::FullPath(r.OutDir.empty() ? std::string(".") : r.OutDir);
    if (!platform::FolderExists(dir))
      if (const std::error_code ec = platform::CreateFolders(dir)) {
        console.Message() << "cannot create the folder " << Shown{dir} << ": " << ec.message();
        return fail(ExitFailure);
      }
    outputPath = FormOutputPath(dir, r.Name ? std::string(r.Name) : headerName.Name);
    const platform::EntryKind existing = platform::EntryAt(outputPath);
    // A folder, for example. This comes before the test for --force, which does not help here.
    if (existing == platform::EntryKind::Other) {
      console.Message() << Shown{outputPath} << " exists and is not a regular file; nothing was written";
      return fail(ExitFailure);
    }
    if (existing == platform::EntryKind::File && !r.Has(Id::Force)) {
      console.Message() << Shown{outputPath} << " exists; give --force to replace it";
      return fail(ExitFailure);
    }
  }

  // The checksum file is searched for the name in the header, even when --name gives the output
  // another.
  const std::string outputName = DecodeHeaderText(header.FileName.View());
  ChecksumFile sums;
  if (!r.Has(Id::NoVerify)) sums = ChecksumFile(self, outputName);
  const std::string_view noCheck = "; give --no-verify to go without the check";
  // No checksum file means a rebuild without a verifier. One that is there but cannot be used
  // stops the run, so that a check the user may count on is not dropped silently.
  switch (sums.Is) {
    case ChecksumFile::State::Absent:
    case ChecksumFile::State::Ready: break;
    case ChecksumFile::State::Unreadable:
      console.Message() << "cannot read " << Shown{sums.Path} << ": " << sums.Error.message() << noCheck;
      return fail(ExitFailure);
    case ChecksumFile::State::Malformed:
      console.Message() << Shown{sums.Path} << " line " << Plain{static_cast<std::int64_t>(sums.Line)}
                        << " is not a SHA-256 checksum line" << noCheck;
      return fail(ExitFailure);
    case ChecksumFile::State::ListsNone:
      console.Message() << Shown{sums.Path} << " lists none of this set's files, so the set cannot be verified"
                        << noCheck;
      return fail(ExitMismatch);
  }

  RebuildSession session;
  session.SelfPath = self;
  session.Header = header;
  session.HeaderOffset = static_cast<std::int32_t>(at.Offset);
  session.FirstPieceOffset = static_cast<std::int32_t>(at.Offset + HeaderSize);
  session.Options.KeepIncomplete = false;
  session.Options.ReserveSpace = !check;
  session.Options.DiscardOutput = check;
  session.Options.ReplaceExisting = r.Has(Id::Force);
  session.Options.RefuseLongPieces = true;
  // Made after session.Header is set, since the constructor takes the total size from it. Host
  // keeps a reference to the session, and the callback below one to the host, so both must live
  // until JoinPieces returns.
  Host host(console, session, r);
  session.Options.OnProgress = [&host](std::int64_t written) { return host.Progress(written); };
  std::optional<RebuildVerifier> verifier;
  if (sums.Is == ChecksumFile::State::Ready) {
    verifier.emplace(sums.Lookup(), self, outputName);
    // Runs before the join and covers the file up to where its first piece starts. A read error
    // here ends the run before any output is begun.
    if (const std::error_code ec = verifier->HashSelfHead(session.FirstPieceOffset, total)) {
      console.Message() << "cannot read " << Shown{self} << ": " << ec.message();
      return fail(ExitFailure);
    }
    session.Options.Observer = &*verifier;
  }
  // --quiet drops the notes, not the removal. With --check there is no output path, so nothing is
  // looked for.
  if (!check)
    for (const std::string& leftover : platform::RemoveAbandonedTemporaries(outputPath))
      if (!r.Has(Id::Quiet)) {
        console.Message() << "removed " << Shown{leftover}
                          << ", left by an earlier rebuild of this name that did not finish";
        console.Say();
      }
  const bool joined = JoinPieces(session, host, outputPath);
  // Ends a redrawn progress line even when no message follows, so the path written at the end does
  // not land on it.
  console.EndLine();
  if (!joined) {
    const ::Failure& failure = session.Failure;
    Line& message = console.Message();
    // The order of these tests decides which reason is given when several hold. An interrupt comes
    // first, since it is what the user did; the general message at the end is for what none of the
    // others explains.
    if (platform::InterruptCaught() != 0) {
      message << "interrupted; nothing was written";
      return fail(ExitFailure);
    }
    if (verifier && verifier->FailedWith()) {
      const Shown name{platform::FileNameOf(verifier->FailedPath())};
      const std::error_code why = verifier->FailedWith();
      if (why == ChecksumError::NotListed)
        message << name << " is not listed in " << Shown{sums.Path}
                << ", so the set cannot be verified (give --no-verify to go without the check)";
      else if (why == ChecksumError::Conflicting)
        message << Shown{sums.Path} << " gives " << name << " two different checksums";
      else if (why == ChecksumError::Mismatch)
        message << name << " does not match its checksum in " << Shown{sums.Path};
      else
        message << "cannot compute the checksum of " << name << ": " << why.message();
      message << unwritten;
      return fail(ExitMismatch);
    }
    if (!host.MissingPiece.empty()) {
      // When the pieces found already hold more than the header's total, the sizes contradict each
      // other and the status is ExitMismatch. A piece that is merely missing gives it only with
      // --check, otherwise ExitFailure.
      const bool over = session.Written > total;
      message << "missing piece " << Shown{platform::FileNameOf(host.MissingPiece)} << " (looked in "
              << Shown{host.LookedIn} << ")";
      if (over)
        message << "; the pieces before it already hold " << Grouped{session.Written} << " bytes, more than the "
                << Grouped{total} << " the header gives";
      else
        message << unwritten;
      return fail(over || check ? ExitMismatch : ExitFailure);
    }
    if (failure.Error == JoinError::PieceTooLong) {
      // With a total of 1,000 and 700 written, the message says the piece is longer than the 300
      // bytes left. When the path is the self-build file's own, the piece at fault is the first
      // one, which lies inside it.
      message << Shown{platform::FileNameOf(failure.Path)} << (failure.Path == self ? " holds a first piece" : " is")
              << " longer than the " << Grouped{total - session.Written}
              << " bytes left to rebuild: the pieces hold more than the " << Grouped{total} << " the header gives"
              << unwritten;
      return fail(ExitMismatch);
    }
    // The output did not exist, or --force was given, when it was looked at above; this is for a
    // file that turned up during the rebuild.
    if (failure.Error == std::errc::file_exists && failure.Path == outputPath) {
      message << Shown{outputPath}
              << " appeared while the file was rebuilt; give --force to replace it; nothing was written and the "
                 "pieces are kept";
      return fail(ExitFailure);
    }
    message << "cannot rebuild from " << Shown{self} << ": " << Shown{failure.Path.empty() ? self : failure.Path}
            << ": " << failure.Error.message() << unwritten;
    // Damage in the self-build file itself counts as data that does not match, not as a failure to
    // read or write.
    const bool damaged = failure.Error == JoinError::NegativeTotalSize || failure.Error == JoinError::DamagedSignature;
    return fail(check || damaged ? ExitMismatch : ExitFailure);
  }
  const bool quiet = r.Has(Id::Quiet);
  // A verifier alone is not enough to claim a match: it must have checked at least one file.
  const bool verified = verifier && !verifier->Verified().empty();
  if (verifier && !verified && !quiet) {
    console.Message() << Shown{sums.Path} << " lists none of these files; nothing was verified";
    console.Say();
  }
  if (check) {
    if (!quiet) {
      // UsedPieces holds the piece files; the 1 added is the first piece, inside the self-build
      // file.
      console.Message() << "OK: " << Grouped{session.Written} << " bytes from "
                        << Plain{static_cast<std::int64_t>(session.UsedPieces.size()) + 1} << " pieces"
                        << (verified ? ", checksums match" : "");
      console.Say();
    }
    return ExitOk;
  }
  // Pieces deleted after a rebuild nothing checked could be the only good
  // copy of a damaged file's data.
  if (r.Has(Id::DeletePieces) && !verifier) {
    console.Message() << "kept the pieces: --delete-pieces deletes them only after a verified rebuild, and there is no "
                      << Shown{sums.Path} << " to verify it against";
    console.Say();
  } else if (r.Has(Id::DeletePieces)) {
    DeletionLists lists;
    DeletePieces(session, &lists);
    if (!quiet)
      for (const std::string& path : lists.Deleted) {
        console.Message() << "deleted " << Shown{path};
        console.Say();
      }
    // Reported even with --quiet, but the status stays ExitOk, because the rebuilt file is in
    // place.
    for (const ::Failure& kept : lists.Kept) {
      console.Message() << "could not delete " << Shown{kept.Path} << ": " << kept.Error.message();
      console.Say();
    }
  }
  // The path goes alone to standard output, --quiet or not, so that a script can read it.
  Line path;
  (path << Shown{outputPath} << "\n").WriteTo(STD_OUTPUT_HANDLE);
  return ExitOk;
}

}  // namespace

// Needs argv[0], which names the program in the help and in every message. stubLength is where the
// header is looked for unless --stub-length is given.
int Run(int argc, char** argv, const std::string& self, std::int32_t stubLength) {
  const std::string program = platform::FileNameOf(argv[0]);
  Console console(program);
  Request r;
  Line problem;
  // Options that contradict each other are not examined when help or the version is asked for, so
  // --help --json shows the help. A spelling Parse refuses is still an error beside --help.
  if (Parse(argc, argv, r, problem) && !r.Has(Id::Help) && !r.Has(Id::Version)) {
    if (r.Has(Id::Json) && !r.Has(Id::Info)) problem << "--json goes with --info";
    else if (r.Has(Id::DeletePieces) && r.Has(Id::NoVerify))
      problem << "--delete-pieces deletes the pieces only after a verified rebuild: it does not go with --no-verify";
    else if ((r.Has(Id::Info) || r.Has(Id::Check)) &&
             (r.Has(Id::DeletePieces) || r.Has(Id::Force) || r.Name || !r.OutDir.empty()))
      problem << "--info and --check write nothing: -o, --name, --force and --delete-pieces do not go with them";
  }
  // Text in problem is what marks a usage error, so each refusal in Parse must write some before
  // it returns false.
  if (problem.Size() > 0) {
    console.Message() << problem.View() << "\nTry '" << program << " --help' for more information.";
    console.Say();
    return ExitUsage;
  }
  Line out;
  if (r.Has(Id::Help)) {
    (out << "Usage: " << program << std::string_view(HelpAfterProgram)).WriteTo(STD_OUTPUT_HANDLE);
    return ExitOk;
  }
  if (r.Has(Id::Version)) {
    (out << program << " " SELFBUILD_VERSION "\n").WriteTo(STD_OUTPUT_HANDLE);
    return ExitOk;
  }

  // The header where this program ends (or at --stub-length), and where
  // its first piece ends.
  Located at;
  at.Self = self;
  at.Offset = r.StubLength >= 0 ? r.StubLength : stubLength;
  std::error_code ec;
  platform::File file = platform::File::OpenRead(self, platform::Sharing::Read, ec);
  if (!ec) at.Length = file.Length(ec);
  std::size_t got = 0;
  // When the file is too short for a header or the seek fails, got stays 0, and the message below
  // says that there is no valid header.
  if (!ec && at.Offset + HeaderSize <= at.Length && !file.Seek(at.Offset))
    got = file.Read(&at.Header, sizeof at.Header, ec);
  std::optional<std::int64_t> end;
  if (!ec && got == sizeof at.Header && HeaderTextsFit(at.Header))
    end = SelfBuildDataEnd(file, at.Length, at.Offset + HeaderSize, at.Header.TotalSize(), ec);
  // Three outcomes with separate messages: the file cannot be read, there is no usable header at
  // that byte, or the header is good but the first piece's end cannot be told. Only the last
  // returns from its branch, with ExitMismatch.
  if (ec) {
    console.Message() << "cannot read " << Shown{self} << ": " << ec.message();
  } else if (got != sizeof at.Header || !HeaderTextsFit(at.Header)) {
    console.Message() << Shown{self} << " holds no valid header at byte " << Plain{at.Offset}
                      << (r.StubLength >= 0 ? " (--stub-length)" : ", where this program ends");
  } else if (!end) {
    console.Message() << Shown{self}
                      << " is damaged: its PE headers point at a certificate table that is not a signature at the "
                         "file's end, so where its first piece ends is not known; get this file again";
    console.Say();
    return ExitMismatch;
  }
  // Sends the message that one of the first two branches built.
  if (!end) {
    console.Say();
    return ExitFailure;
  }
  at.DataEnd = *end;
  file.Close();
  if (r.Has(Id::Info)) return Info(r, at);
  // Needed before the rebuild so that Ctrl-C is noted for Host to find and the join can stop in
  // order. --info has returned by now; it writes no file and needs no such care.
  platform::CatchInterrupts();
  return Rebuild(r, console, at);
}

}  // namespace stuboptions
