// The maker: cuts a file into a self-build file (a sealed stub, the header
// and the first piece) and the piece files beside it, all or nothing, with
// an optional checksum file in the format of sha256sum. It prints nothing
// and composes no text: every step returns a Failure, which the command
// (cli/MakeCommand) says in words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "container/SelfBuildHeader.h"
#include "platform/Failure.h"
#include "platform/Hash.h"
#include "platform/Platform.h"

class PendingOutput;

namespace maker {

inline constexpr std::int64_t FormatLimit = 2147483647;
// More piece files than anyone passes on; a plan beyond it is a mistake,
// and checking millions of names would take minutes.
inline constexpr std::int64_t MaxPieceFiles = 100000;

inline constexpr std::size_t TitleCapacity = decltype(SelfBuildHeader::Title)::Size - 1;
inline constexpr std::size_t InfoCapacity = decltype(SelfBuildHeader::Info)::Size - 1;
inline constexpr std::size_t FileNameCapacity = decltype(SelfBuildHeader::FileName)::Size - 1;
inline constexpr std::size_t TargetDirCapacity = decltype(SelfBuildHeader::TargetDir)::Size - 1;

// The maker's own reasons, beside the system's errors. A stop asked for by
// the host fails with std::errc::operation_canceled.
enum class MakeError {
  NotAFile = 1,          // the stub or the input is a folder, a device, a FIFO
  StubTooLong,           // longer than MaxSealedStubLength
  NotSealed,             // the stub holds no seal
  SealedMoreThanOnce,
  SealCutOff,            // the seal's length field runs past the stub's end
  SealedForOtherLength,  // the seal gives another length than the stub's
  InputTooLarge,         // more than FormatLimit bytes
  BecameShorter,         // a file ended before the bytes it had were read
  InputChanged,          // the input's length changed while it was read
  SetTooLarge,           // the self-build file would pass FormatLimit
  TooManyPieceFiles,     // more than MaxPieceFiles
  NoPieceFileForRest,    // --pieces 1 with a first piece that leaves a rest
  TooFewBytesForPieceFiles,
  TooFewBytesForPieces,
  NamesAFolder,          // OUT ends in a separator
  IsTheInput,            // an output's name is the input (through links too)
  IsTheStub,
  IsAFolder,
  NamedAsOwnPiece,       // OUT is the name of one of its own piece files
  NamedAsOwnChecksums,   // OUT is the name of its own checksum file
  Taken,                 // outputs exist, or an earlier set's pieces, and no force
  RebuiltNameTaken,      // the rebuilt file's name is a file of the set
  RebuiltNameIsChecksums,
  FolderInTheWay,        // a file stands where OUT's folder is to be made
  TextTooLong,           // a header text does not fit its field
  NotInCodePage,         // a text holds a character Windows-1252 lacks
  NotPlainName,          // the rebuilt file's name is not a plain file name
  SigningFailed,         // the signing command failed (MakeHost::Sign says how)
  SigningChangedData,    // signing changed more than a signature at the end
  CannotKeepExisting,    // OUT's folder can move a file into place only by replacing, and no force
};
const std::error_category& MakeCategory();
std::error_code make_error_code(MakeError error);

// What a step was doing when the system refused, for the front end to say.
enum class Action { None, Open, Read, CreateFolder, Create, Write, Permissions, Checksum, Place, Sign };

using Outcome = Failure;

// How the input is to be cut, as the user asked; sizes in bytes. Pieces
// counts the first piece too. Without PieceSize and Pieces the rest after
// the first piece goes whole into piece file 1 (or, without FirstPiece,
// everything into the first piece).
struct CutRequest {
  std::optional<std::int64_t> PieceSize;
  std::optional<std::int64_t> Pieces;
  std::optional<std::int64_t> FirstPiece;
};

// How the input is cut: the first piece, then Files piece files. Piece file
// n holds Base bytes, one more when n <= Extra; with a fixed piece size the
// last one holds what is left. Piece file 1 then gives Shift bytes to the
// first piece (takes them where Shift is negative). No piece file is empty.
struct Plan {
  std::int64_t Total = 0;
  std::int64_t First = 0;
  std::int64_t Files = 0;
  std::int64_t Base = 0;
  std::int64_t Extra = 0;
  bool FixedSize = false;
  std::int64_t Shift = 0;

  std::int64_t FileSize(std::int64_t n) const {
    const std::int64_t shift = n == 1 ? Shift : 0;
    if (FixedSize) return (n < Files ? Base : Total - (First - Shift) - (Files - 1) * Base) - shift;
    return Base + (n <= Extra ? 1 : 0) - shift;
  }
};

Outcome MakePlan(const CutRequest& cut, std::int64_t total, Plan& plan);

// Signing a Windows program pads it to a multiple of 8 bytes before the
// signature, and padding behind the first piece would become part of it.
// So a Windows self-build file is made a multiple of 8 bytes long
// (firstPieceOffset + First) by moving the few bytes between the first
// piece and piece file 1, which leaves the rebuilt file as it is: the first
// piece takes them from piece file 1 where that keeps a byte, else gives
// them to it. Without piece files nothing is moved (a new file would
// surprise the sender); readers then tell signing's padding from the data
// by the header's size (SelfBuildDataEnd).
void AlignFirstPiece(Plan& plan, std::int64_t firstPieceOffset);

// The header's texts and choices, stored as given (the caller checks that
// they fit their fields).
struct HeaderFields {
  std::string Title, Info, FileName, TargetDir;
  bool AutoBuild = false;
  bool DeleteAfterBuild = false;
};

// What the maker needs of its caller while it works.
class MakeHost {
 public:
  virtual ~MakeHost() = default;
  // Asked between steps and between chunks of data; true ends the run, and
  // what was written so far is removed.
  virtual bool StopRequested() = 0;
  // How many of the input's bytes are written so far, and into which file;
  // after every chunk, and again when that file is complete.
  virtual void Progress(std::int64_t /*done*/, const std::string& /*file*/) {}
  virtual void FileWritten(std::int64_t /*done*/, const std::string& /*file*/) {}
  // Whether the finished self-build file is to be signed.
  virtual bool Signs() const { return false; }
  // Signs the finished self-build file at path (its temporary name, closed)
  // in place, or replaces it with the signed file; a failure ends the run.
  virtual std::error_code Sign(const std::string& /*path*/) { return {}; }
};

// What Write did beyond writing the set.
struct WriteReport {
  // Piece files of an earlier, longer set under the same name, removed with
  // force; the first entry beyond them that was left, and why: it could not
  // be removed (the system's reason), it is the input, the stub or no file
  // (MakeError), or nothing shows that it belongs to the earlier set
  // (LeftStaleUnproven).
  std::vector<std::string> RemovedStale;
  std::string LeftStale;
  std::error_code LeftStaleError;
  bool LeftStaleUnproven = false;
  // A checksum file of an earlier set, removed with force because this set
  // has none.
  bool RemovedOldChecksums = false;
};

// One run, step by step, in this order: OpenStub, OpenInput, PlanCut,
// SetDestination, Write. A step that fails leaves nothing behind.
class SetMaker {
 public:
  explicit SetMaker(MakeHost& host) : Host(host) {}

  // The stub must be a regular file holding its seal exactly once, sealed
  // for its own length: that length is where the stub reads its header.
  Outcome OpenStub(const std::string& path);
  // A regular file of at most FormatLimit bytes; measured, not yet read.
  Outcome OpenInput(const std::string& path);
  bool StubIsWindowsProgram() const { return WindowsStub; }
  std::int64_t StubLength() const { return StubSize; }
  std::int64_t InputLength() const { return InputSize; }

  Outcome PlanCut(const CutRequest& cut);
  const Plan& CutPlan() const { return Cut; }
  const std::string& StubPath() const { return StubPathText; }
  const std::string& InputPath() const { return InputPathText; }

  // OUT and its piece files (OUT with its extension replaced by .001, ...),
  // and with checksums NAME.sha256, NAME being OUT without its extension.
  // Refuses names that would replace the input or the stub (even with
  // force), folders, and without force any name that is taken, listing
  // too the further pieces of an earlier set under that name that force
  // would remove (see EarlierPieces).
  Outcome SetDestination(const std::string& out, bool force, bool checksums);
  const std::string& OutPath() const { return Out; }
  std::string PiecePath(std::int64_t n) const;
  // NAME.sha256 beside OUT; a checksum file of an earlier set there is
  // replaced, or removed when this set has none, with force only.
  const std::string& ChecksumPath() const { return Checksums; }
  bool WritesChecksums() const { return WithChecksums; }
  // The piece files beyond this set's own that are provably pieces of an
  // earlier set written under OUT's name: listed in the checksum file
  // there, or, with the earlier self-build file's header, the run of piece
  // files whose sizes add up to exactly the size it gives. Only these are
  // removed with force; anything else of that name is left alone.
  const std::vector<std::string>& EarlierPieces() const { return Earlier; }
  // With Taken: the outputs that exist (up to ListedExisting of them) and
  // how many there are in all.
  const std::vector<std::string>& Existing() const { return ExistingPaths; }
  std::int64_t ExistingCount() const { return ExistingTotal; }

  // Creates the folder of out with its parents where it is missing. Checked
  // beforehand (make false: nothing is created) for a file that stands in
  // its way (FolderInTheWay, with that file's path), so that a run that
  // fails writes nothing.
  Outcome MakeOutputFolder(const std::string& out, bool make);
  // The folder of out as MakeOutputFolder takes it; empty for none.
  static std::string OutputFolderOf(const std::string& out);

  // Writes every file under a temporary name beside its final one, hashing
  // as it writes when checksums are asked for, then moves them into place:
  // the piece files first, the self-build file last. Where the host signs,
  // the finished self-build file is signed before the checksum file is
  // written, read back and hashed as signed; a signature that changed the
  // header or the first piece, or that does not end the file, fails the run.
  Outcome Write(const HeaderFields& fields, WriteReport& report);

  // What the last failing step was doing where the system refused.
  Action FailedAction() const { return Doing; }
  // After a failed move into place with force: the files already replaced.
  const std::vector<std::string>& Replaced() const { return ReplacedPaths; }
  // The rebuilt file's name as the checksum file gives it, once Write ran.
  const std::string& RebuiltName() const { return Rebuilt; }
  // The stub's seal: how many markers, and the length the first gives.
  std::size_t SealMarkerCount() const { return SealMarkers; }
  std::uint32_t SealedLength() const { return Sealed; }

 private:
  std::vector<std::string> FindEarlierPieces() const;
  Failure SignAndHash(PendingOutput& file, const std::string& target, platform::Sha256& written, std::string& sums);
  Failure Fail(Action action, std::error_code error, std::string path);

  Action Doing = Action::None;
  std::vector<std::string> ExistingPaths;
  std::int64_t ExistingTotal = 0;
  std::vector<std::string> ReplacedPaths;
  std::string Rebuilt;
  std::size_t SealMarkers = 0;
  std::uint32_t Sealed = 0;

  MakeHost& Host;
  platform::File Stub;
  std::string StubPathText;
  std::int64_t StubSize = 0;
  bool WindowsStub = false;
  platform::File Input;
  std::string InputPathText;
  std::int64_t InputSize = 0;
  Plan Cut;
  std::string Out;
  std::string Checksums;
  std::vector<std::string> Earlier;
  bool Force = false;
  bool WithChecksums = false;
};

// Existing outputs are listed up to this many; a long list only hides the message.
inline constexpr std::int64_t ListedExisting = 20;

}  // namespace maker

template <>
struct std::is_error_code_enum<maker::MakeError> : std::true_type {};
