// The command-line rebuild: the options, the texts of --info and its JSON,
// and the messages that say why a rebuild failed, with the system's reason.
#include "cli/JoinCommand.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <span>

#include "Version.h"
#include "cli/Console.h"
#include "cli/Sizes.h"
#include "container/Checksums.h"
#include "container/HeaderText.h"
#include "container/PieceNames.h"
#include "platform/Console.h"
#include "platform/Hash.h"
#include "platform/Interrupt.h"
#include "platform/Platform.h"
#include "joiner/ConsoleHost.h"
#include "joiner/Locate.h"
#include "joiner/Pieces.h"
#include "rebuild/Rebuild.h"
#include "rebuild/ChecksumFile.h"
#include "rebuild/Verify.h"

namespace cli {

namespace {

using joiner::FileNameOf;
using platform::FolderNamed;
using joiner::Joined;
using joiner::Located;
using joiner::PieceState;
using Request = JoinRequest;
using Task = JoinTask;

// ---- Messages --------------------------------------------------------------


std::string Reason(const std::error_code& ec) { return ec.message(); }


// ---- Options ---------------------------------------------------------------

std::optional<std::int64_t> ParseLength(std::string_view text) {
  // Ten characters at most keep the sum in the loop below 10,000,000,000, so it cannot overflow 64
  // bits before the last bound is asked. An eleventh digit is refused even where it is a leading
  // zero, and so are signs and spaces, since the loop takes digits alone.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  // The bound is the largest signed 32-bit value, because Rebuild narrows the header's offset to
  // std::int32_t. "2147483647" passes; "2147483648" also has ten digits, gets through the loop and
  // is refused here.
  if (value > 2'147'483'647) return std::nullopt;
  return value;
}

// ---- The progress line ----------------------------------------------------

struct ProgressLineSink final : joiner::ProgressSink {
  // Adapts the command's progress line to the interface that joiner::ConsoleHost reports to. Line
  // stays public because Rebuild has to end the redrawn line itself once the join returns.
  ProgressLineSink(Console& console, std::int64_t total, ProgressMode mode, bool quiet)
      : Line(console, total, mode, quiet) {}
  bool ShowsProgress() const override { return Line.Live(); }
  void Progress(std::int64_t written, std::string_view piece) override { Line.Show(written, piece); }
  void PieceDone(std::int64_t written, std::string_view piece) override { Line.Step(written, piece); }
  ProgressLine Line;
};

// ---- Info ------------------------------------------------------------------

std::string JsonString(std::string_view text) {
  // The text must already be UTF-8, which is why callers pass file names and header texts through
  // Text() first. Bytes of longer sequences are copied one by one as they are; quotes, backslashes
  // and control characters are the ones rewritten.
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // ControlAt leaves out line breaks and tabs, which JSON strings may not hold raw either; the
    // test for c below 0x20 catches those. A result of 2 means a control character of two bytes,
    // U+0080 to U+009F.
    const std::size_t control = ControlAt(text, i);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || control > 0) {
      // Every control character as an escape, so that JSON shown on a
      // terminal cannot steer it either.
      const unsigned code = control == 2 ? static_cast<unsigned char>(text[i + 1]) : c;
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", code);
      out += escape;
      // The second byte of the pair is already in the escape. Without this step the next turn
      // would copy it as a stray byte and the JSON would no longer be UTF-8.
      if (control == 2) ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}


// These texts appear both in the --info table and as the value of "found_by" in the JSON, so
// rewording one changes what scripts read. A value outside the enumeration gives an empty text.
std::string_view FoundByText(joiner::FoundBy by) {
  switch (by) {
    case joiner::FoundBy::OwnLength: return "this program's own length";
    case joiner::FoundBy::GivenLength: return "given with --stub-length";
    case joiner::FoundBy::Seal: return "length from its seal";
    case joiner::FoundBy::ImageEnd: return "end of its image by the PE headers";
  }
  return {};
}

// Whether the piece file name is taken neither beside FILE nor in
// --pieces-dir.
bool PieceAbsent(const Request& request, const std::string& name) {
  // Only EntryKind::Missing counts as absent. Anything else found under the name, in either
  // folder, means the piece is not simply gone, and callers then leave the explanation to the
  // rebuild. With no --pieces-dir the first folder decides alone.
  return platform::EntryAt(Joined(FolderNamed(request.File), name)) == platform::EntryKind::Missing &&
         (request.PiecesDir.empty() ||
          platform::EntryAt(Joined(request.PiecesDir, name)) == platform::EntryKind::Missing);
}

// Where the pieces end before the header's size (the last surveyed piece
// is missing and so is the one after it), the first piece shorter than the
// piece after it: the set was cut with a piece that came short, rather
// than the missing piece ever having been there. None otherwise.
std::optional<std::size_t> ShortPieceOfAnEndedSet(const Request& request, const std::vector<PieceState>& pieces) {
  // The rule applies only to a survey that ended on a piece it could not find, so a set whose last
  // surveyed piece has a path is left at once. The test for an empty list must come first, as
  // back() needs an element.
  if (pieces.empty() || !pieces.back().Path.empty()) return std::nullopt;
  // The missing piece is the last entry, and piece numbers start at 1 while the index starts at 0.
  // With four entries the missing one has index 3 and number 4, so the name asked for next is that
  // of number 5, which is index + 2.
  const std::size_t missing = pieces.size() - 1;
  const std::string next = FileNameOf(PieceFileName(request.File, static_cast<std::int32_t>(missing) + 2,
                                                    platform::NativePathRules.ExtensionStops));
  if (!PieceAbsent(request, pieces[missing].Name) || !PieceAbsent(request, next)) return std::nullopt;
  // Stops before the last piece that was found, which may rightly be shorter than the others and
  // has no neighbour to be measured against. Lengths 100, 60, 100 and then a missing piece give
  // index 1; lengths 100, 100, 40 and then a missing piece give none.
  for (std::size_t i = 0; i + 1 < missing; ++i)
    if (pieces[i].Length < pieces[i + 1].Length) return i;
  return std::nullopt;
}

// Surveys the set once and prints the result either as JSON or as a table. The status is ExitOk
// even for an incomplete set: completeness is part of the report here, and --check is the mode
// that turns it into an exit status.
int PrintInfo(const Request& request, const Located& at) {
  const SelfBuildHeader& header = at.Header;
  const joiner::SetInfo info = joiner::Survey(request.File, request.PiecesDir, at);
  const std::int64_t first = info.First;
  const std::vector<PieceState>& pieces = info.Pieces;
  const std::string& sumsPath = info.ChecksumPath;
  const bool hasSums = !sumsPath.empty();
  const std::int64_t present = info.Present;
  const bool missing = info.Missing;
  if (request.Json) {
    // The JSON is put together in one string and written in one call. Texts go through Text() but
    // not Shown(), because JsonString keeps control characters as escapes, where Shown would lose
    // them as '?'.
    std::string out = "{\n";
    out += "  \"file\": " + JsonString(Text(request.File)) + ",\n";
    out += "  \"stub\": {\"kind\": " + JsonString(StubKindName(at.Kind)) + ", \"length\": " +
           std::to_string(at.Offset) + ", \"found_by\": " + JsonString(FoundByText(at.Source)) + "},\n";
    out += "  \"header_offset\": " + std::to_string(at.Offset) + ",\n";
    out += "  \"title\": " + JsonString(Text(header.Title.View())) + ",\n";
    out += "  \"description\": " + JsonString(Text(header.Info.View())) + ",\n";
    out += "  \"file_name\": " + JsonString(Text(header.FileName.View())) + ",\n";
    out += "  \"file_name_usable\": " + std::string(info.NameUsable ? "true" : "false") + ",\n";
    out += "  \"build_to\": " + JsonString(Text(header.TargetDir.View())) + ",\n";
    out += "  \"total_size\": " + std::to_string(header.TotalSize()) + ",\n";
    out += "  \"automatic_build\": " + std::string(header.AutoBuild ? "true" : "false") + ",\n";
    out += "  \"delete_after_build\": " + std::string(header.DeleteAfterBuild ? "true" : "false") + ",\n";
    out += "  \"first_piece\": " + std::to_string(first) + ",\n";
    // The signature runs from DataEnd to the end of the file. In a signed file of 1,000 bytes with
    // DataEnd at 900, this gives offset 900 and length 100; an unsigned file gives null rather
    // than an object with zeros.
    out += "  \"signature\": " +
           (at.Signed() ? "{\"offset\": " + std::to_string(at.DataEnd) +
                              ", \"length\": " + std::to_string(at.FileLength - at.DataEnd) + "}"
                        : std::string("null")) +
           ",\n";
    out += "  \"pieces\": [";
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const auto& piece = pieces[i];
      // The separator goes before each entry, so no comma follows the last one. An empty list gets
      // no line break at all and is closed on the same line as "[]".
      out += i == 0 ? "\n" : ",\n";
      out += "    {\"name\": " + JsonString(Text(piece.Name)) + ", \"present\": " + (piece.Path.empty() ? "false" : "true");
      // A path and a length are given only for a piece that was found. Readers of the JSON have to
      // look at "present" before they ask for either.
      if (!piece.Path.empty())
        out += ", \"path\": " + JsonString(Text(piece.Path)) + ", \"length\": " + std::to_string(piece.Length);
      out += "}";
    }
    out += pieces.empty() ? "],\n" : "\n  ],\n";
    out += "  \"complete\": " + std::string(info.Complete ? "true" : "false") + ",\n";
    out += "  \"checksums\": " + (hasSums ? JsonString(Text(sumsPath)) : std::string("null")) + "\n}\n";
    std::fputs(out.c_str(), stdout);
    return ExitOk;
  }
  auto row = [](std::string_view label, const std::string& value) {
    // A string_view need not end in a null byte, so its length is passed as the precision, which
    // printf takes as an int. The longest label, "Delete after build:", has 19 characters, which
    // leaves one space before the value in column 20.
    std::printf("%-20.*s%s\n", static_cast<int>(label.size()), label.data(), value.c_str());
  };
  row("File:", Shown(Text(request.File)));
  row("Stub:", std::string(StubKindName(at.Kind)) + ", " + Grouped(at.Offset) + " bytes (" + std::string(FoundByText(at.Source)) + ")");
  row("Header at:", "byte " + Grouped(at.Offset));
  row("Title:", Shown(Text(header.Title.View())));
  std::string description = Text(header.Info.View());
  std::string lines;
  for (std::size_t i = 0; i < description.size(); ++i) {
    // Carriage returns are dropped wherever they stand, so that "ab\r\ncd" and "ab\ncd" print
    // alike.
    if (description[i] == '\r') continue;
    lines += description[i];
    // Twenty spaces are the width of the label column in row(), so the lines after the first stand
    // under the first. The two numbers have to change together.
    if (description[i] == '\n') lines += std::string(20, ' ');
  }
  row("Description:", Shown(lines));
  row("File name:", Shown(Text(header.FileName.View())) +
                        (info.NameUsable ? std::string() : " (refused: the file name " + std::string(info.NameProblem) + ")"));
  row("Build To:", header.TargetDir.Empty() ? std::string("none (the temporary folder)")
                                            : Shown(Text(header.TargetDir.View())) + " (not used here: -o says where)");
  row("Size:", Grouped(header.TotalSize()) + " bytes");
  row("Automatic build:", header.AutoBuild ? "yes" : "no");
  row("Delete after build:", header.DeleteAfterBuild ? "yes" : "no");
  row("First piece:", Grouped(first) + " bytes");
  row("Signature:", at.Signed() ? Grouped(at.FileLength - at.DataEnd) + " bytes at byte " + Grouped(at.DataEnd) +
                                      " (not part of the first piece)"
                                : std::string("none"));
  if (pieces.empty()) row("Piece files:", "none needed");
  // A piece that came short leaves the set ending early: the piece after
  // the last was never there, and is not named as missing.
  const std::optional<std::size_t> shortPiece = ShortPieceOfAnEndedSet(request, pieces);
  // The piece after the last one is the final entry of the survey, so listing one entry fewer
  // leaves out just that one.
  const std::size_t listed = shortPiece ? pieces.size() - 1 : pieces.size();
  for (std::size_t i = 0; i < listed; ++i) {
    const auto& piece = pieces[i];
    // An empty optional is not equal to any index, so without a short piece this branch is never
    // taken. Where it is taken, the entry i + 1 exists, because ShortPieceOfAnEndedSet returns
    // only an index that has a found piece after it.
    if (shortPiece == i) {
      row(i == 0 ? "Piece files:" : "", Shown(Text(piece.Name)) + "  " + Grouped(piece.Length) + " bytes, short: " +
                                            Shown(Text(pieces[i + 1].Name)) + " after it holds " +
                                            Grouped(pieces[i + 1].Length));
      continue;
    }
    // The folder is added only for a piece found somewhere other than beside FILE, in practice in
    // --pieces-dir. A path equal to its own file name has no folder part and counts as being
    // beside FILE.
    row(i == 0 ? "Piece files:" : "",
        Shown(Text(piece.Name)) + "  " + (piece.Path.empty() ? std::string("missing") : Grouped(piece.Length) + " bytes" +
                                                                          (FileNameOf(piece.Path) == piece.Path ||
                                                                                   FolderNamed(piece.Path) ==
                                                                                       FolderNamed(request.File)
                                                                               ? std::string()
                                                                               : " in " + Shown(Text(FolderNamed(piece.Path))))));
  }
  // The short piece is asked about first: such a set also ends in a piece without a path, and
  // would otherwise be described as having one missing. The sizes are compared last, once no piece
  // is known to be short or missing.
  row("Complete:", shortPiece ? "no, " + Shown(Text(pieces[*shortPiece].Name)) + " is short: the pieces hold " +
                                    Grouped(present) + " bytes"
                   : missing                         ? "no, a piece file is missing"
                   : present == header.TotalSize() ? "yes"
                                                   : "no, the pieces hold " + Grouped(present) + " bytes");
  row("Checksums:", hasSums ? Shown(Text(sumsPath)) : "none");
  return ExitOk;
}

// ---- Running ---------------------------------------------------------------

// --delete-pieces says what it deleted (unless -q), and always what it
// could not delete.
void ReportDeletedPieces(const RebuildSession& session, const Request& request, Console& console) {
  // Called only after the rebuilt file is in place and was verified. A piece that cannot be
  // deleted is reported but does not change the exit status, since the rebuild itself succeeded.
  DeletionLists lists;
  DeletePieces(session, &lists);
  if (!request.Quiet)
    for (const std::string& path : lists.Deleted) console.Note("deleted " + path);
  for (const Failure& failure : lists.Kept) console.Error("could not delete " + failure.Path + ": " + Reason(failure.Error));
}

// A self-build file cut off in its first piece (a download that did not
// finish) leaves the set short by what it lacks (see joiner::LooksCutOff).
// The message, or nothing.
std::optional<std::string> CutOffFirstPiece(const std::string& file, std::int64_t first, const std::string& pieceOne,
                                            std::int64_t pieceOneLength, std::int64_t lacking) {
  // Used at two moments: by CheckPiecesFirst with the surveyed lengths before anything is written,
  // and by Rebuild after a failed join with the length read from the first piece file. In both,
  // lacking is the header's total less the bytes the set gave.
  if (!joiner::LooksCutOff(first, pieceOneLength, lacking)) return std::nullopt;
  return FileNameOf(file) + " is shorter than its header says: its first piece holds " + Grouped(first) +
         " bytes, fewer than the " + Grouped(pieceOneLength) + " of " + FileNameOf(pieceOne) + ", and the set lacks " +
         Grouped(lacking) + " bytes (a download cut off?)";
}

// Before anything is written: every piece file the header's size needs is
// there. Where the set ends before the total, a piece shorter than the one
// after it is named as short, rather than a piece after the last that
// never existed. ExitOk to go on; a piece that is there but cannot be read
// is left to the rebuild, which says why.
int CheckPiecesFirst(const Request& request, const Located& at, Console& console) {
  const std::int64_t total = at.Header.TotalSize();
  const std::int64_t first = at.FirstPiece();
  // A negative total is let through on purpose: the join reports it as
  // JoinError::NegativeTotalSize, which Rebuild maps to its own status. Where the first piece
  // alone reaches the total, no piece file is needed.
  if (total < 0 || first >= total) return ExitOk;
  const std::vector<PieceState> pieces = joiner::SurveyPieces(request.File, request.PiecesDir, first, total);
  if (pieces.empty() || !pieces.back().Path.empty()) return ExitOk;
  auto absent = [&](const std::string& name) { return PieceAbsent(request, name); };
  const std::size_t missing = pieces.size() - 1;
  // The survey gave no path for this name, yet something stands there. Calling it missing would be
  // wrong, so the rebuild goes on and gives the system's reason.
  if (!absent(pieces[missing].Name)) return ExitOk;
  const bool check = request.Mode == Task::Check;
  const std::string unwritten = check ? "" : "; nothing was written";
  std::int64_t held = first;
  // Adds the piece files before the missing one to the first piece inside FILE. With a first piece
  // of 500 bytes, pieces of 1,000 and 400 and a total of 2,900, held is 1,900 and the set lacks
  // 1,000.
  for (std::size_t i = 0; i < missing; ++i) held += pieces[i].Length;
  const std::string next = FileNameOf(PieceFileName(request.File, static_cast<std::int32_t>(missing) + 2,
                                                    platform::NativePathRules.ExtensionStops));
  // If the piece after the missing one exists, the set has a gap and the missing piece really was
  // there once. Only when both are absent can an earlier piece that came short be the cause, so
  // every explanation by size below depends on this.
  const bool setEnds = absent(next);
  // With a checksum file the rebuild's own check names the piece that does
  // not match its checksum, which says more than sizes can.
  if (setEnds && request.Verify && platform::EntryAt(ChecksumFilePath(request.File)) != platform::EntryKind::Missing)
    return ExitOk;
  // With missing at 0 the first entry is the missing piece itself and has no length to compare.
  // The cut-off first piece is tried before the piece files because the loop below compares those
  // with each other only and would not see it.
  if (setEnds && missing > 0)
    if (const auto cutOff = CutOffFirstPiece(request.File, first, pieces[0].Name, pieces[0].Length, total - held)) {
      console.Error(*cutOff + unwritten);
      return ExitMismatch;
    }
  // The same comparison as in ShortPieceOfAnEndedSet, so that --info and a rebuild name the same
  // piece. Keep the two in step.
  if (setEnds)
    for (std::size_t i = 0; i + 1 < missing; ++i)
      if (pieces[i].Length < pieces[i + 1].Length) {
        console.Error(pieces[i].Name + " is short: " + Grouped(pieces[i].Length) + " bytes, where " +
                      pieces[i + 1].Name + " after it holds " + Grouped(pieces[i + 1].Length) + "; the pieces hold " +
                      Grouped(held) + " of the " + Grouped(total) + " bytes the header gives" + unwritten);
        return ExitMismatch;
      }
  std::string lookedIn = FolderNamed(request.File);
  if (!request.PiecesDir.empty()) lookedIn += " and " + request.PiecesDir;
  std::string text = "missing piece " + pieces[missing].Name + " (looked in " + lookedIn + ")";
  // The total is added only where a short piece is still possible, such as a last found piece that
  // nothing can be compared with. For a gap in the middle, the name of the missing piece says
  // enough.
  if (setEnds && missing > 0)
    text += "; the pieces found hold " + Grouped(held) + " of the " + Grouped(total) +
            " bytes the header gives: it is missing, or a piece before it is short";
  console.Error(text + unwritten);
  // With --check an incomplete set is the answer asked for, status 3. For a rebuild a missing
  // piece is an ordinary failure, status 1, as the help text promises.
  return check ? ExitMismatch : ExitFailure;
}

// Settles everything that can be refused before the join: the name, the piece files, the checksum
// file and the output path, in that order. After the join, failures are tried from the most
// specific to the general, because one cause can set several of them. Standard output gets the
// path of the finished file and nothing else.
int Rebuild(const Request& request, const Located& at, Console& console) {
  const bool check = request.Mode == Task::Check;
  const SelfBuildHeader& header = at.Header;
  const OutputName headerName = NativeOutputFileName(header.FileName.View());
  std::string outputName;
  // --name wins over the header and was already checked when the option was read. With --check an
  // unusable header name is no obstacle: outputName stays empty, and no path is formed from it.
  if (request.Name) {
    outputName = *request.Name;
  } else if (headerName.Accepted()) {
    outputName = headerName.Name;
  } else if (!check) {
    console.Error("the header's file name " + JsonString(Text(header.FileName.View())) + " cannot be used: the file name " +
                  std::string(headerName.Problem) + "; give another with --name");
    return ExitFailure;
  }
  // Stands before the output folder is created, so a rebuild refused for a missing or short piece
  // leaves no new folder behind.
  if (const int status = CheckPiecesFirst(request, at, console); status != ExitOk) return status;

  std::optional<ChecksumFile> sums;
  if (request.Verify) {
    // After this block sums is either empty, and nothing is verified, or holds a file in the state
    // Ready. An absent file is therefore treated like --no-verify, while a file that is there but
    // cannot be used ends the run instead of quietly dropping the check.
    sums = ReadChecksumFile(request.File, Text(header.FileName.View()));
    switch (sums->Is) {
      case ChecksumFile::State::Absent: sums.reset(); break;
      case ChecksumFile::State::Unreadable:
        console.Error("cannot read " + sums->Path + ": " + Reason(sums->Error) +
                      "; give --no-verify to go without the check");
        return ExitFailure;
      case ChecksumFile::State::Malformed:
        console.Error(sums->Path + " line " + std::to_string(sums->Line) +
                      " is not a SHA-256 checksum line; give --no-verify to go without the check");
        return ExitFailure;
      case ChecksumFile::State::ListsNone:
        console.Error(sums->Path + " lists none of this set's files, so the set cannot be verified; give "
                      "--no-verify to go without the check");
        return ExitMismatch;
      case ChecksumFile::State::Ready: break;
    }
    // Where the system's SHA-256 cannot be had (CNG on Windows; Linux uses
    // the program's own, which always can), the check cannot be made: a
    // failure that says so, not data that fails to match.
    if (sums) {
      platform::Sha256 probe;
      std::error_code ec;
      // Finishing a hash of no data is enough to learn whether SHA-256 works here, before any
      // piece is read. The digest is thrown away; only the error counts.
      probe.Final(ec);
      if (ec) {
        console.Error("cannot check the files against " + sums->Path + ": this system's SHA-256 cannot be used (" +
                      Reason(ec) + "); give --no-verify to go without the check");
        return ExitFailure;
      }
    }
  }

  // Stays empty with --check. JoinPieces still receives it then, together with DiscardOutput.
  std::string outputPath;
  if (!check) {
    // One full path for the check, the creation and the output: on Windows
    // "Y:" alone is that drive's current folder, not its root.
    const std::string dir = platform::FullPath(request.OutDir.empty() ? std::string(".") : request.OutDir);
    if (!platform::FolderExists(dir)) {
      if (const std::error_code ec = platform::CreateFolders(dir)) {
        console.Error("cannot create the folder " + Shown(dir) + ": " + Reason(ec));
        return ExitFailure;
      }
    }
    outputPath = FormOutputPath(dir, outputName);
    std::error_code ec;
    // An error here means that it is not known what stands at the path. The run stops, as it could
    // otherwise not tell a free name from one in use.
    const platform::EntryKind existing = platform::EntryAt(outputPath, ec);
    if (ec) {
      console.Error("cannot write " + Shown(outputPath) + ": " + Reason(ec) + "; nothing was written");
      return ExitFailure;
    }
    // Asked before --force is looked at, because --force permits replacing a regular file and
    // nothing else.
    if (existing == platform::EntryKind::Other) {
      console.Error(Shown(outputPath) + " exists and is not a regular file; nothing was written");
      return ExitFailure;
    }
    // Refuses early, before a long rebuild. It cannot cover a file that appears later;
    // ReplaceExisting below does that at the move into place.
    if (existing == platform::EntryKind::File && !request.Force) {
      console.Error(Shown(outputPath) + " exists; give --force to replace it");
      return ExitFailure;
    }
    // Nor is the output ever the checksum file of the set it is made from,
    // with or without --force and --no-verify.
    const platform::FileId sumsId = platform::IdOf(ChecksumFilePath(request.File));
    // The files' identities are compared, not their paths, so another spelling of the path or a
    // link to the same file is recognised too. The identity has to be valid first, as there may be
    // no checksum file at all.
    if (sumsId.Valid && sumsId == platform::IdOf(outputPath)) {
      console.Error(Shown(outputPath) + " is the checksum file of " + Shown(request.File) +
                    "; the output cannot replace it; give another name with --name or folder with -o");
      return ExitFailure;
    }
  }

  RebuildSession session;
  session.SelfPath = request.File;
  session.Header = header;
  session.HeaderOffset = static_cast<std::int32_t>(at.Offset);
  session.FirstPieceOffset = static_cast<std::int32_t>(at.Offset + HeaderSize);
  session.Options.KeepIncomplete = false;
  // A check reads the same data through the same join but keeps none of it, so no disk space is
  // reserved and the output is discarded.
  session.Options.ReserveSpace = !check;
  session.Options.DiscardOutput = check;
  // Without --force the move into place replaces nothing, not even a file
  // that appeared under the name while the rebuild ran.
  session.Options.ReplaceExisting = request.Force;
  // Makes a piece that holds more than the bytes left an error, JoinError::PieceTooLong, which is
  // explained below with the sizes.
  session.Options.RefuseLongPieces = true;
  ProgressLineSink line(console, header.TotalSize(), request.Progress, request.Quiet);
  joiner::ConsoleHost host(line, session, request.PiecesDir);
  // Holds host by reference, and host in turn was given line and session. All of them have to stay
  // in place until JoinPieces has returned. The value host returns is passed on to the join.
  session.Options.OnProgress = [&host](std::int64_t written) { return host.Progress(written); };

  std::optional<RebuildVerifier> verifier;
  if (sums) {
    verifier.emplace(sums->Lookup(), request.File, Text(header.FileName.View()));
    // The stub and the header belong to the self-build file's checksum; the
    // first piece follows as the rebuild reads it.
    if (const std::error_code ec = verifier->HashSelfHead(session.FirstPieceOffset, header.TotalSize())) {
      console.Error("cannot read " + request.File + ": " + Reason(ec));
      return ExitFailure;
    }
    verifier->HashBesideCopy();
    // Points into the optional above, which must not be reset or filled again while the join runs.
    // The same object is asked afterwards what failed and what was verified.
    session.Options.Observer = &*verifier;
  }

  // Temporary files of this name that killed runs left (each holding the
  // space of a whole file) go first; those that a running rebuild holds stay.
  if (!check)
    for (const std::string& leftover : platform::RemoveAbandonedTemporaries(outputPath))
      if (!request.Quiet)
        console.Note("removed " + leftover + ", left by an earlier rebuild of this name that did not finish");
  const bool joined = JoinPieces(session, host, outputPath);
  // Ends the redrawn line before any message about the outcome, on success and on failure alike.
  line.Line.Finish();
  // An interrupt is honoured up to the move into place. Once the complete
  // file is in place the run finishes as a success, as asked: a caller
  // must not see a failure for a file that is there.
  if (platform::InterruptCaught() != 0 && !joined) {
    console.Error("interrupted; nothing was written");
    return ExitFailure;  // the caller ends by the signal
  }
  if (!joined) {
    // The order of the cases matters. A failed checksum also makes the join fail, so the verifier
    // is asked first; then comes a piece the host could not find, then the join's own errors, and
    // last the general message.
    const Failure& failure = session.Failure;
    if (verifier && verifier->FailedWith()) {
      const std::string name = Shown(FileNameOf(verifier->FailedPath()));
      const std::string done = check ? "" : "; nothing was written";
      const std::error_code why = verifier->FailedWith();
      if (why == ChecksumError::NotListed)
        console.Error(name + " is not listed in " + sums->Path + ", so the set cannot be verified (give --no-verify "
                      "to go without the check)" + done);
      else if (why == ChecksumError::Conflicting)
        console.Error(sums->Path + " gives " + name + " two different checksums" + done);
      else if (why == ChecksumError::Mismatch)
        console.Error(name + " does not match its checksum in " + sums->Path + done);
      else
        console.Error("cannot compute the checksum of " + name + ": " + Reason(why) + done);
      return ExitMismatch;
    }
    if (!host.MissingPiece.empty()) {
      // A piece that is there but cannot be read is not missing: the
      // system says why.
      if (const Failure unreadable = joiner::UnreadablePiece(host.MissingPiece, request.PiecesDir)) {
        // The system refuses to open a FIFO or a device as a file with
        // "invalid argument", which says less than what it is.
        console.Error((unreadable.Error == std::errc::invalid_argument
                           ? unreadable.Path + " is not a regular file"
                           : "cannot read " + unreadable.Path + ": " + Reason(unreadable.Error)) +
                      (check ? "" : "; nothing was written"));
        return check ? ExitMismatch : ExitFailure;
      }
      const std::int64_t first = at.FirstPiece();
      // Stays at -1 when no piece file was used, when the first one is the missing piece itself,
      // or when it cannot be opened. CutOffFirstPiece then gets a length that no file can have.
      std::int64_t firstPieceFile = -1;
      if (!session.UsedPieces.empty() && session.UsedPieces.front() != host.MissingPiece) {
        std::error_code ec;
        platform::File one = platform::File::OpenRead(session.UsedPieces.front(), platform::Sharing::Read, ec);
        if (!ec) firstPieceFile = one.Length(ec);
      }
      const std::string pieceOne = session.UsedPieces.empty() ? std::string() : session.UsedPieces.front();
      if (const auto cutOff = CutOffFirstPiece(request.File, first, pieceOne, firstPieceFile,
                                               header.TotalSize() - session.Written)) {
        console.Error(*cutOff + (check ? "" : "; nothing was written"));
        return ExitMismatch;
      }
      // The join asked for another piece although the total was already passed, for example with
      // 1,050 bytes written of 1,000. The data contradicts the header then, so the status is 3
      // even without --check.
      const bool over = session.Written > header.TotalSize();
      std::string lookedIn;
      // Joins the folders the host searched, so that two of them read "A and B" and a single one
      // stands alone.
      for (const std::string& folder : host.LookedIn) lookedIn += (lookedIn.empty() ? "" : " and ") + folder;
      console.Error("missing piece " + FileNameOf(host.MissingPiece) + " (looked in " + lookedIn + ")" +
                    (over ? "; the pieces before it already hold " + Grouped(session.Written) +
                                " bytes, more than the " + Grouped(header.TotalSize()) + " the header gives"
                          : ""));
      return over || check ? ExitMismatch : ExitFailure;
    }
    if (failure.Error == JoinError::PieceTooLong) {
      // The first piece lies inside FILE, so an error carrying FILE's own path is about that piece
      // and is worded differently. With 900 of 1,000 bytes written, the message says that the
      // piece is longer than the 100 bytes left.
      const bool first = failure.Path == request.File;
      console.Error(Shown(FileNameOf(failure.Path)) + (first ? " holds a first piece" : " is") + " longer than the " +
                    Grouped(header.TotalSize() - session.Written) + " bytes left to rebuild: the pieces hold more than the " +
                    Grouped(header.TotalSize()) + " the header gives" + (check ? "" : "; nothing was written"));
      return ExitMismatch;
    }
    // The path is compared as well, because the same error about any other file would not mean
    // that the output's name was taken. Such a case falls through to the general message.
    if (failure.Error == std::errc::file_exists && failure.Path == outputPath) {
      console.Error(Shown(outputPath) + " appeared while the file was rebuilt; give --force to replace it; nothing "
                    "was written and the pieces are kept");
      return ExitFailure;
    }
    // Arises from running without --force, where the move must not replace a file. Giving --force
    // sets ReplaceExisting and so lifts that demand, which is why the message offers it.
    if (failure.Error == JoinError::CannotKeepExisting) {
      console.Error("cannot rebuild into " + Shown(FolderNamed(outputPath, false)) + ": " + Reason(failure.Error) +
                    "; give --force to allow that, or another folder with -o; nothing was written");
      return ExitFailure;
    }
    // Comparing with std::errc matches the portable condition, so the different codes that systems
    // use for a full disk are all recognised here.
    if (failure.Error == std::errc::no_space_on_device) {
      console.Error("not enough space for " + outputPath + " (" + Grouped(header.TotalSize()) +
                    " bytes): " + Reason(failure.Error) + "; nothing was written");
      return ExitFailure;
    }
    // Some failures carry no path; FILE is named for those, so that the message never has a blank
    // where the name belongs.
    const std::string what = failure.Path.empty() ? request.File : failure.Path;
    console.Error("cannot rebuild from " + request.File + ": " + what + ": " + Reason(failure.Error) +
                  (check ? "" : "; nothing was written"));
    // A negative total is a fault in the header's data, not in the run, and gives status 3 in both
    // modes. CheckPiecesFirst lets such a header through so that it ends up here.
    return check || failure.Error == JoinError::NegativeTotalSize ? ExitMismatch : ExitFailure;
  }
  if (verifier && verifier->Verified().empty() && !request.Quiet)
    console.Note(sums->Path + " lists none of these files; nothing was verified");
  if (check) {
    // UsedPieces holds the piece files only, so one is added for the first piece inside FILE:
    // three piece files are reported as 4 pieces. Nothing goes to standard output, since no file
    // was made.
    if (!request.Quiet)
      console.Note("OK: " + Grouped(session.Written) + " bytes from " + std::to_string(session.UsedPieces.size() + 1) +
                   " pieces" + (verifier && !verifier->Verified().empty() ? ", checksums match" : ""));
    return ExitOk;
  }
  // Pieces deleted after a rebuild nothing checked could be the only good
  // copy of a damaged file's data.
  if (request.DeletePieces && !verifier)
    console.Error("kept the pieces: --delete-pieces deletes them only after a verified rebuild, and there is no " +
                  ChecksumFilePath(request.File) + " to verify it against");
  else if (request.DeletePieces)
    ReportDeletedPieces(session, request, console);
  // The path is printed as it is, without Shown, which would change a name holding control
  // characters into one that does not exist.
  std::printf("%s\n", outputPath.c_str());
  return ExitOk;
}

// forStub picks the usage line: a self-build file that runs itself takes no FILE argument. The
// rest of the text is the same for both.
std::string HelpText(std::string_view program, bool forStub) {
  // The option table binds its handlers to a request, so one is needed even to list the options.
  // The handlers are not run here.
  Request unused;
  std::string text = forStub ? "Usage: " + std::string(program) + " [options]\n\nRebuilds the file this self-build file carries, without a window.\n"
                             : "Usage: " + std::string(program) + " FILE [options]\n\nRebuilds the file that the self-build file FILE and its piece files carry,\nwithout running FILE.\n";
  text += R"(
Options:
)";
  text += HelpList(JoinOptionTable(unused));
  text += R"(
The output is written under a temporary name beside its final one, flushed
to the disk and moved into place only when whole: a failed or interrupted run
leaves nothing behind. Pieces are looked for beside FILE, then in
--pieces-dir. A checksum file NAME.sha256 beside FILE (as selfbuild-make
writes it) is checked in the same pass, unless --no-verify; a file of the
set that it does not list is not verified (exit 3).

Exit status: 0 done; 1 failed; 2 bad usage; 3 the data does not match its
checksums or sizes (or, with --check, a piece is missing).
)";
  return text;
}

}  // namespace

// One table serves both the parser and the help text, so an option cannot be accepted without
// being listed. The handlers keep references into r, which has to outlive the table and must not
// move. Each returns a message when it refuses its value and nothing when it accepts it.
std::vector<Option> JoinOptionTable(JoinRequest& r) {
  // The captured reference leads to the member of r, not to the helper's parameter, so it stays
  // valid after the helper returns. Passing false as the value gives an option that switches
  // something off, as --no-verify does.
  auto flag = [](bool& target, bool value = true) {
    return [&target, value](std::string_view) -> std::optional<std::string> {
      target = value;
      return std::nullopt;
    };
  };
  // The handler keeps option as a view, not a copy. Pass a string literal, as the calls below do;
  // a temporary string would be gone by the time the handler runs.
  auto text = [](std::string& target, std::string_view option) {
    return [&target, option](std::string_view value) -> std::optional<std::string> {
      // An empty OutDir or PiecesDir means "not given" elsewhere in this code, so an empty value
      // on the command line would be ignored without a word if it were accepted.
      if (value.empty()) return std::string(option) + " needs a value";
      target = std::string(value);
      return std::nullopt;
    };
  };
  return {
      {"--output", 'o', "DIR", "rebuild into DIR (created with its parents when missing); default: the current folder",
       text(r.OutDir, "-o")},
      {"--name", 0, "NAME", "the rebuilt file's name, instead of the one in the header",
       [&r](std::string_view value) -> std::optional<std::string> {
         // An empty result means that the name is acceptable. Refusing here lets Rebuild use
         // --name without asking again.
         const std::string_view problem = FileNameProblem(value, platform::NativePathRules.WindowsNames);
         if (!problem.empty()) return "--name " + std::string(value) + ": the file name " + std::string(problem);
         r.Name = std::string(value);
         return std::nullopt;
       }},
      {"--force", 'f', "", "replace an existing file of the output's name", flag(r.Force)},
      {"--delete-pieces", 0, "",
       "delete the piece files after a complete rebuild verified against the checksum file beside FILE (never "
       "FILE); without one they are kept; not with --no-verify",
       flag(r.DeletePieces)},
      {"--pieces-dir", 0, "DIR", "look for piece files not beside FILE in DIR", text(r.PiecesDir, "--pieces-dir")},
      {"--info", 0, "", "show the header, the stub and which piece files are present; write nothing",
       [&r](std::string_view) -> std::optional<std::string> {
         // --info and --check set the same field, so if both are given the handler that runs last
         // decides.
         r.Mode = Task::Info;
         return std::nullopt;
       }},
      {"--json", 0, "", "with --info: print it as JSON", flag(r.Json)},
      {"--check", 0, "", "read everything and write nothing: exit 0 when the pieces rebuild the file exactly",
       [&r](std::string_view) -> std::optional<std::string> {
         r.Mode = Task::Check;
         return std::nullopt;
       }},
      {"--no-verify", 0, "", "do not check the checksum file beside FILE", flag(r.Verify, false)},
      {"--stub-length", 0, "N", "the header starts at byte N (the stub's length), whatever the stub says",
       [&r](std::string_view value) -> std::optional<std::string> {
         // The result is stored before it is tested, but a refused value does no harm: the
         // returned message ends the command as a usage error before StubLength is read.
         r.StubLength = ParseLength(value);
         if (!r.StubLength) return "--stub-length " + std::string(value) + " is not a length in bytes";
         return std::nullopt;
       }},
      {"--quiet", 'q', "", "no progress and no notes on standard error, only errors (the output's path still goes to standard output)", flag(r.Quiet)},
      {"--progress", 0, "WHEN", "auto (a redrawn line on a terminal, a line per piece otherwise), always or never",
       [&r](std::string_view value) -> std::optional<std::string> {
         return ParseProgressMode(value, r.Progress);
       }},
      {"--help", 'h', "", "show this text", flag(r.Help)},
      {"--version", 0, "", "show the version", flag(r.Version)},
  };
}


namespace {

// Why no header was found, with the system's reason where reading failed.
std::string LocateFailureText(const Request& request, const Failure& failure) {
  const std::string& path = failure.Path;
  // Reading StubLength without a test relies on joiner::LocateHeader giving this error only when
  // it was told a length. OwnStubLength tells whether that length came from the program itself or
  // from the user.
  if (failure.Error == joiner::LocateError::NoHeaderAtLength)
    return path + " holds no valid header at byte " + std::to_string(*request.StubLength) +
           (request.OwnStubLength ? ", where this program ends" : " (--stub-length)");
  if (failure.Error == joiner::LocateError::NoHeaderFound) {
    // A piece file given in place of the self-build file is an easy slip, so the file beside it is
    // looked for and named. Only when there is none does the message speak of stub lengths.
    if (const std::string self = joiner::SelfBuildFileBeside(path); !self.empty())
      return path + " is a piece file, not a self-build file: give the self-build file beside it, " + self;
    return path + " is not a self-build file that can be read without running it: no valid header at a sealed "
                  "stub length or at the end of a Windows image; if you know the stub's length, give it with "
                  "--stub-length N";
  }
  if (failure.Error == joiner::LocateError::DamagedSignature)
    return path + " is damaged: its PE headers point at a certificate table that is not a signature at the "
                  "file's end, so where its first piece ends is not known; get this file again";
  return "cannot read " + path + ": " + Reason(failure.Error);
}

// Help and version come before the header is located, so they work without a FILE. After that,
// every mode needs a located header.
int Run(const Request& request, std::string_view program) {
  Console console(program);
  if (request.Help) {
    std::fputs(HelpText(program, false).c_str(), stdout);
    return ExitOk;
  }
  if (request.Version) {
    std::printf("%.*s %s\n", static_cast<int>(program.size()), program.data(), SELFBUILD_VERSION);
    return ExitOk;
  }
  Failure failure;
  const std::optional<Located> at =
      joiner::LocateHeader(request.File, request.StubLength, failure, request.OwnStubLength);
  if (!at) {
    console.Error(LocateFailureText(request, failure));
    // A damaged signature means the data is wrong, status 3. Every other reason for finding no
    // header is an ordinary failure, status 1.
    return failure.Error == joiner::LocateError::DamagedSignature ? ExitMismatch : ExitFailure;
  }
  if (request.Mode == Task::Info) return PrintInfo(request, *at);
  // Must come before Rebuild, which asks InterruptCaught to tell an interrupt from other failures.
  // --info has already returned, so its handling of interrupts is left as it was.
  platform::CatchInterrupts();
  const int status = Rebuild(request, *at, console);
  // Only a run that did not succeed may end by the signal. An interrupt that arrives after the
  // finished file was moved into place still returns ExitOk.
  if (status != ExitOk) platform::EndByInterrupt();
  return status;
}

// ownFile is set when the program is itself the self-build file, and then no FILE is accepted.
// Otherwise exactly one is required. The options are judged together only after parsing, because
// they may come in any order.
int JoinCommandUnchecked(std::string_view program, int argc, const char* const* argv,
                         const std::optional<std::string>& ownFile, std::optional<std::int64_t> ownStubLength) {
  Request request;
  // The table writes into request while Parse runs, so request is declared first and read only
  // afterwards.
  const auto table = JoinOptionTable(request);
  Parsed parsed = Parse(table, argc, argv);
  Console console(program);
  auto usage = [&](const std::string& text) {
    console.Error(text);
    std::fprintf(stderr, "Try '%.*s --help' for more information.\n", static_cast<int>(program.size()),
                 program.data());
    return ExitUsage;
  };
  if (parsed.Error) return usage(*parsed.Error);
  // Answered here rather than in Run, which does not know whether the program is a stub and would
  // print the usage line with FILE. A parse error still comes first, even when --help was given.
  if (request.Help) {
    std::fputs(HelpText(program, ownFile.has_value()).c_str(), stdout);
    return ExitOk;
  }
  if (request.Version) return Run(request, program);
  if (ownFile) {
    if (!parsed.Positional.empty()) return usage("unexpected argument " + parsed.Positional[0]);
    request.File = *ownFile;
    // A length given with --stub-length wins over the program's own. OwnStubLength is set only
    // when the own length is really used, since it changes how the header is located and how a
    // failure is worded.
    if (!request.StubLength && ownStubLength) {
      request.StubLength = ownStubLength;
      request.OwnStubLength = true;
    }
  } else {
    if (parsed.Positional.empty()) return usage("no FILE given");
    if (parsed.Positional.size() > 1) return usage("more than one FILE given: " + parsed.Positional[1]);
    // Named by a short 8.3 name or with trailing dots (Windows), FILE
    // still has its pieces and checksum file under its real name.
    std::error_code unknown;
    // The error is deliberately not looked at: a FILE that cannot be read is reported when Run
    // locates its header.
    request.File = platform::LongName(parsed.Positional[0], unknown);
  }
  if (request.Json && request.Mode != Task::Info) return usage("--json goes with --info");
  // Options that say where or how to write are refused with a mode that writes nothing, rather
  // than ignored. Those that affect only reading, such as --pieces-dir and --stub-length, remain
  // allowed.
  if (request.Mode != Task::Rebuild && (request.DeletePieces || request.Force || request.Name || !request.OutDir.empty()))
    return usage("--info and --check write nothing: -o, --name, --force and --delete-pieces do not go with them");
  // This catches the contradiction on the command line. A checksum file that turns out to be
  // absent is known only later, and Rebuild then keeps the pieces.
  if (request.DeletePieces && !request.Verify)
    return usage("--delete-pieces deletes the pieces only after a verified rebuild: it does not go with --no-verify");
  return Run(request, program);
}

}  // namespace

int JoinCommand(std::string_view program, int argc, const char* const* argv,
                const std::optional<std::string>& ownFile, std::optional<std::int64_t> ownStubLength) {
  // Wrapping the whole command here covers each of its returns, help and usage errors included, so
  // a new return inside needs no check of its own.
  return OutputChecked(program, JoinCommandUnchecked(program, argc, argv, ownFile, ownStubLength));
}

}  // namespace cli
