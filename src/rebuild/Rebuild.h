// The rebuild engine: loading the header, joining the pieces into the output
// file, checking the Build To folder and deleting the used pieces. Portable:
// files through platform/, the window through RebuildHost and
// TargetFolderHost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "container/SelfBuildHeader.h"
#include "platform/Failure.h"
#include "platform/Platform.h"
#include "rebuild/Host.h"

// A piece longer than this is copied through the copy buffer; one of this
// length or shorter is read into memory whole with one read.
inline constexpr std::int64_t LargePieceThreshold = 10'000'000;
// Every copy into the output moves at most this many bytes per read and write.
inline constexpr std::size_t CopyBufferSize = 61'440;

// Sees every byte that goes into the output, piece by piece (to verify
// checksums in the same pass). With an observer the rebuild copies through
// its buffer, so that the bytes pass through the program.
class RebuildObserver {
 public:
  virtual ~RebuildObserver() = default;
  // A buffer of at least CopyBufferSize bytes for the rebuild's next read,
  // which it then passes to Data and writes to the output from, unchanged;
  // or an empty span, and the rebuild uses its own. An observer that looks
  // at the bytes on another thread lends a ring of buffers this way and
  // takes one back only once it is done with it.
  virtual std::span<std::byte> NextBuffer() { return {}; }
  // Copies count bytes from source's position to the output's end in a way
  // of its own (inside the system, then reading back what it copied), or
  // returns std::errc::not_supported for what it did not copy, and the
  // rebuild copies the rest through NextBuffer and Data. written grows by
  // what reached the output; onProgress as in JoinOptions (may be empty).
  // Whatever the observer reads of the output, it has read by the time this
  // returns a failure, and EndPiece returns.
  virtual std::error_code CopyPiece(platform::File& source, std::int64_t count, platform::File& output,
                                    std::int64_t& written, const std::function<bool(std::int64_t)>& onProgress) {
    (void)source, (void)count, (void)output, (void)written, (void)onProgress;
    return std::make_error_code(std::errc::not_supported);
  }
  // n is 0 for the first piece (path the self-build file), then 1, 2, ...
  virtual void BeginPiece(std::int32_t n, const std::string& path, std::int64_t length) = 0;
  virtual void Data(const std::byte* bytes, std::size_t size) = 0;
  // An error ends the rebuild as a failure (see RebuildSession::FailureByObserver).
  virtual std::error_code EndPiece() = 0;
  // Called once the output holds exactly TotalSize bytes, before it is put
  // in place; an error ends the rebuild with nothing put in place.
  virtual std::error_code Complete() = 0;
  // Judges the pieces copied so far that it has not judged yet, before the
  // rebuild asks for a missing piece and when it fails: a damaged piece
  // (one a byte shorter, say) is then named rather than what it leads to.
  // An error ends the rebuild as the observer's failure.
  virtual std::error_code CheckSoFar() { return {}; }
};

// How a rebuild treats its output. The window keeps nothing incomplete and
// replaces a file only after its question; the commands set their own.
struct JoinOptions {
  // After a stop or a failure, what was written goes under the output's
  // name where no file has it; otherwise nothing is left behind.
  bool KeepIncomplete = true;
  // Sets aside TotalSize bytes on the disk before writing, where the file
  // system can, so that a full disk shows at the start.
  bool ReserveSpace = false;
  // Reads and checks everything and writes nothing.
  bool DiscardOutput = false;
  // The complete output replaces a file under its name; without it a name
  // taken by then fails the move (std::errc::file_exists) and nothing is
  // replaced.
  bool ReplaceExisting = true;
  // A piece longer than what is left of TotalSize fails before any of it
  // is copied (JoinError::PieceTooLong), instead of the output passing
  // TotalSize and asking for more pieces.
  bool RefuseLongPieces = false;
  RebuildObserver* Observer = nullptr;
  // Where the pieces were found before the rebuild began (FindPieces):
  // piece n at n - 1; pieces past its end are looked for beside the
  // self-build file. A piece no longer there is asked for, as ever.
  const std::vector<std::string>* Pieces = nullptr;
  // Told the output's length now and then while a piece is copied; false
  // ends the rebuild there as failed with std::errc::operation_canceled
  // (an interrupted command).
  std::function<bool(std::int64_t written)> OnProgress;
};

// Reasons of the rebuild's own, beside the system's errors.
enum class JoinError {
  OutputIsAnInput = 1,  // the output's name is the self-build file, one of its pieces or its checksum file
  OutputNamesOtherFile, // the system resolves the output's name to a file of another name
  NotAFile,             // a link, folder, device or FIFO where a file is expected
  PieceIsTheOutput,     // a piece path names the file being written, or the one under the output's name
  NegativeTotalSize,
  NoOutputName,
  TooManyPieces,
  PieceTooLong,         // a piece holds more than what is left of TotalSize
  DamagedSignature,     // the self-build file's certificate table is not a signature at its end
  CannotKeepExisting,   // the output's folder can move a file into place only by replacing what is there
};
const std::error_category& JoinCategory();
std::error_code make_error_code(JoinError error);
template <>
struct std::is_error_code_enum<JoinError> : std::true_type {};

// The state of a rebuild that outlives one event; the main window owns it.
struct RebuildSession {
  std::string SelfPath;            // the running self-build file
  SelfBuildHeader Header{};        // all zero until LoadHeader fills it
  std::int32_t HeaderOffset = 0;   // StubLength, set when the window is created
  std::int32_t FirstPieceOffset = 0;
  bool StopRequested = false;
  std::vector<std::string> UsedPieces;  // piece files read by the last join, in order
  std::string OutputPath;               // the output of the last join
  JoinOptions Options;
  // Why the last join failed, for front ends that say more than the fixed
  // messages: the system's reason, and the file it concerns; empty after a
  // complete join.
  ::Failure Failure;
  // The observer ended the last join (EndPiece or Complete): the data is
  // known to be wrong, or could not be checked. The engine then shows no
  // error of its own, since its owner says what differs, and leaves nothing
  // under the output's name.
  bool FailureByObserver = false;
  std::int64_t Written = 0;             // what the last join put into its output
};

// Reads the 445-byte header at HeaderOffset of SelfPath with one seek and one
// read and sets FirstPieceOffset. On any failure it shows error 10, after
// which the program is to end; bytes that arrived before the file ended
// stay. Returns whether the whole header was read.
bool LoadHeader(RebuildSession& session, RebuildHost& host);

// Rebuilds the file into outputPath from the first piece and the piece files,
// written under a temporary name beside it and moved into place once whole
// and on the disk. True when the output holds exactly TotalSize bytes; false
// after a stop or a failure, which it has reported itself (error 11 or error
// 30). A file that had the output's name before is unchanged after a false
// result; where none had it, what was written stays under that name. An
// empty outputPath (see FormOutputPath) fails with error 30 before anything
// is created.
bool JoinPieces(RebuildSession& session, RebuildHost& host, const std::string& outputPath);

// Every piece file the rebuild will read, looked for before anything is
// written: beside the self-build file, then in the folder where the last
// piece that was not there was found, and only then asked for (the host's
// LocatePiece), until the lengths reach TotalSize. Stops at the first
// piece that is not given, and where the lengths cannot add up to it.
struct PieceSearch {
  enum Result {
    Complete,            // every piece found (or what cannot be measured is left to the rebuild)
    Missing,             // Problem: the expected path of a piece not given
    SelfBuildFileShort,  // Problem: the self-build file, cut off inside its first piece
    TooLong,             // Problem: the file that takes the set past TotalSize
  };
  std::vector<std::string> Found;  // where pieces 1, 2, ... were found, in order
  Result Outcome = Complete;
  std::string Problem;
};
PieceSearch FindPieces(const RebuildSession& session, RebuildHost& host);

// Whether a self-build file looks cut off in its first piece (a download
// that did not finish): the maker's first piece is at least as long as
// piece 1 (one byte longer at most, where the bytes do not divide evenly),
// so a first piece shorter than piece 1, with the set short by no more than
// that difference, was cut off.
bool LooksCutOff(std::int64_t first, std::int64_t pieceOneLength, std::int64_t lacking);

// Copies the first piece out of the self-build file to the output's end.
bool CopyFirstPiece(RebuildSession& session, platform::File& output, std::int64_t& written);
// Append a whole piece file, open as piece and length bytes long (as measured
// on that handle), to the output: through the copy buffer, or so that
// nothing of it stays in the output when it fails. written grows by what
// reached the output.
std::error_code AppendPieceStreamed(platform::File& piece, std::int64_t length, platform::File& output,
                                    std::int64_t& written, const JoinOptions& options = {});
std::error_code AppendPieceAllOrNothing(platform::File& piece, std::int64_t length, platform::File& output,
                                        std::int64_t& written, const JoinOptions& options = {});

// The output path: the Build To text, a separator unless it ends in one, then
// fileName. Empty when fileName is not one plain file name, so that a header
// can never direct the output outside the Build To folder, and empty when
// buildTo is (an empty folder never stands for the root).
std::string FormOutputPath(std::string_view buildTo, std::string_view fileName);

// Checks the Build To folder, offering to create it. False (focus moved to
// the Build To box) when the build must not start.
bool CheckTarget(TargetFolderHost& host);
bool EnsureTargetDir(TargetFolderHost& host, const std::string& dir);

// Told of each piece file DeletePieces deletes, and of each it could not
// delete with the system's reason, in the order of the pieces.
class DeletionReport {
 public:
  virtual ~DeletionReport() = default;
  virtual void PieceDeleted(const std::string& path) = 0;
  virtual void PieceKept(const std::string& path, std::error_code reason) = 0;
};

// The pieces deleted, and those kept with the reason, as lists.
struct DeletionLists final : DeletionReport {
  void PieceDeleted(const std::string& path) override { Deleted.push_back(path); }
  void PieceKept(const std::string& path, std::error_code reason) override { Kept.push_back({reason, path}); }
  std::vector<std::string> Deleted;
  std::vector<::Failure> Kept;
};

// Deletes every piece file of the last join that still exists as a file;
// never the self-build file or the rebuilt output. Shows nothing; tells
// report, where one is given, what went and what stayed. One piece that
// cannot be deleted does not stop the others from going.
void DeletePieces(const RebuildSession& session, DeletionReport* report = nullptr);
