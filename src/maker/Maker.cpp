// The maker's steps: the stub and the input checked, the cut planned, the
// names checked, the files written under temporary names and moved into place.
#include "maker/Maker.h"

#include <algorithm>
#include <memory>
#include <array>
#include <cstddef>
#include <span>
#include <utility>

#include "container/Checksums.h"
#include "container/HeaderText.h"
#include "container/PieceNames.h"
#include "container/StubImage.h"
#include "container/StubSeal.h"
#include "platform/Hash.h"
#include "rebuild/ChecksumFile.h"
#include "rebuild/PendingOutput.h"

namespace maker {

namespace {

constexpr std::size_t CopyBufferBytes = std::size_t{1} << 20;

Failure Refuse(MakeError error, std::string path = {}) { return {error, std::move(path)}; }

const Failure Interrupted{std::make_error_code(std::errc::operation_canceled)};

class MakeCategoryImpl final : public std::error_category {
 public:
  const char* name() const noexcept override { return "maker"; }
  std::string message(int value) const override {
    switch (static_cast<MakeError>(value)) {
      case MakeError::NotAFile: return "not a regular file";
      case MakeError::StubTooLong: return "longer than a sealed stub can be";
      case MakeError::NotSealed: return "not a sealed stub";
      case MakeError::SealedMoreThanOnce: return "the seal marker is there more than once";
      case MakeError::SealCutOff: return "the seal is cut off";
      case MakeError::SealedForOtherLength: return "sealed for another length";
      case MakeError::InputTooLarge: return "too large for the format";
      case MakeError::BecameShorter: return "became shorter while it was read";
      case MakeError::InputChanged: return "changed while it was read";
      case MakeError::SetTooLarge: return "the self-build file would be too large for the format";
      case MakeError::TooManyPieceFiles: return "too many piece files";
      case MakeError::NoPieceFileForRest: return "no piece file for the rest";
      case MakeError::TooFewBytesForPieceFiles: return "too few bytes for the piece files";
      case MakeError::TooFewBytesForPieces: return "too few bytes for the pieces";
      case MakeError::NamesAFolder: return "names a folder";
      case MakeError::IsTheInput: return "is the input";
      case MakeError::IsTheStub: return "is the stub";
      case MakeError::IsAFolder: return "is a folder";
      case MakeError::NamedAsOwnPiece: return "has the name of its own piece file";
      case MakeError::NamedAsOwnChecksums: return "has the name of its own checksum file";
      case MakeError::CannotKeepExisting:
        return "its folder's file system can move a file into place only by replacing a file of that name";
      case MakeError::Taken: return "already exists";
      case MakeError::RebuiltNameTaken: return "the rebuilt file's name is taken by the set";
      case MakeError::RebuiltNameIsChecksums: return "the rebuilt file's name is the checksum file's";
      case MakeError::FolderInTheWay: return "a file is where a folder is to be made";
      case MakeError::TextTooLong: return "too long for its field";
      case MakeError::NotInCodePage: return "a character Windows-1252 lacks";
      case MakeError::NotPlainName: return "not a plain file name";
      case MakeError::SigningFailed: return "the signing command failed";
      case MakeError::SigningChangedData: return "signing changed more than a signature at the end of the file";
    }
    return "unknown";
  }
};

using platform::FileNameOf;

void SplitEvenly(Plan& plan, std::int64_t rest, std::int64_t files) {
  plan.Files = files;
  plan.Base = files == 0 ? 0 : rest / files;
  plan.Extra = files == 0 ? 0 : rest % files;
}

void SplitBySize(Plan& plan, std::int64_t rest, std::int64_t size) {
  plan.FixedSize = true;
  plan.Base = size;
  plan.Files = (rest + size - 1) / size;
}

}  // namespace

const std::error_category& MakeCategory() {
  static const MakeCategoryImpl category;
  return category;
}

std::error_code make_error_code(MakeError error) { return {static_cast<int>(error), MakeCategory()}; }

Failure SetMaker::Fail(Action action, std::error_code error, std::string path) {
  Doing = action;
  return {error, std::move(path)};
}

Outcome MakePlan(const CutRequest& cut, std::int64_t total, Plan& plan) {
  plan = Plan{};
  plan.Total = total;
  if (cut.FirstPiece) {
    plan.First = std::min(*cut.FirstPiece, total);
    const std::int64_t rest = total - plan.First;
    if (cut.PieceSize) {
      SplitBySize(plan, rest, *cut.PieceSize);
    } else if (cut.Pieces) {
      const std::int64_t files = *cut.Pieces - 1;
      if (rest > 0 && files == 0) return Refuse(MakeError::NoPieceFileForRest);
      if (rest < files) return Refuse(MakeError::TooFewBytesForPieceFiles);
      SplitEvenly(plan, rest, files);
    } else {
      SplitEvenly(plan, rest, rest > 0 ? 1 : 0);
    }
  } else if (cut.PieceSize) {
    plan.First = std::min(*cut.PieceSize, total);
    SplitBySize(plan, total - plan.First, *cut.PieceSize);
  } else if (cut.Pieces) {
    const std::int64_t pieces = *cut.Pieces;
    if (total < pieces && pieces > 1) return Refuse(MakeError::TooFewBytesForPieces);
    plan.First = total / pieces + (total % pieces != 0 ? 1 : 0);
    SplitEvenly(plan, total - plan.First, pieces - 1);
  } else {
    plan.First = total;
  }
  if (plan.Files > MaxPieceFiles) return Refuse(MakeError::TooManyPieceFiles);
  return {};
}

void AlignFirstPiece(Plan& plan, std::int64_t firstPieceOffset) {
  const std::int64_t over = (firstPieceOffset + plan.First) % 8;
  if (over == 0 || plan.Files == 0) return;
  if (plan.FileSize(1) > 8 - over) plan.Shift = 8 - over;
  else if (plan.First >= over) plan.Shift = -over;
  plan.First += plan.Shift;
}

Outcome SetMaker::OpenStub(const std::string& path) {
  StubPathText = path;
  std::error_code ec;
  // OpenRead does not wait on a FIFO and keeps regular files only.
  Stub = platform::File::OpenRead(path, platform::Sharing::Read, ec);
  if (ec == std::errc::is_a_directory || ec == std::errc::invalid_argument)
    return Fail(Action::Open, MakeError::NotAFile, path);
  if (ec) return Fail(Action::Open, ec, path);
  StubSize = Stub.Length(ec);
  if (ec) return Fail(Action::Read, ec, path);
  // selfbuild-join looks for the seal only this far.
  if (StubSize > MaxSealedStubLength) return Fail(Action::None, MakeError::StubTooLong, path);

  // Every marker counts here: a stub must hold its seal exactly once.
  const StubSealReading seal = ReadStubSeal(Stub, StubSize, SealScan::EveryMarker, ec);
  if (ec) return Fail(Action::Read, ec, path);
  SealMarkers = seal.Markers;
  if (SealMarkers == 0) return Fail(Action::None, MakeError::NotSealed, path);
  if (SealMarkers > 1) return Fail(Action::None, MakeError::SealedMoreThanOnce, path);
  if (!seal.Length) return Fail(Action::None, MakeError::SealCutOff, path);
  Sealed = *seal.Length;
  if (Sealed != static_cast<std::uint64_t>(StubSize)) return Fail(Action::None, MakeError::SealedForOtherLength, path);

  std::array<char, 2> start{};
  WindowsStub = !Stub.Seek(0) && Stub.Read(start.data(), start.size(), ec) == 2 && start[0] == 'M' && start[1] == 'Z';
  return {};
}

Outcome SetMaker::OpenInput(const std::string& path) {
  InputPathText = path;
  std::error_code ec;
  Input = platform::File::OpenRead(path, platform::Sharing::Read, ec);
  if (ec == std::errc::is_a_directory || ec == std::errc::invalid_argument)
    return Fail(Action::Open, MakeError::NotAFile, path);
  if (ec) return Fail(Action::Open, ec, path);
  // Measured on the open file before a byte is read, so that a file too
  // large for the format costs nothing.
  InputSize = Input.Length(ec);
  if (ec) return Fail(Action::Read, ec, path);
  if (InputSize > FormatLimit) return Fail(Action::None, MakeError::InputTooLarge, path);
  return {};
}

Outcome SetMaker::PlanCut(const CutRequest& cut) {
  if (auto p = MakePlan(cut, InputSize, Cut)) return p;
  if (WindowsStub) AlignFirstPiece(Cut, StubSize + HeaderSize);
  if (StubSize + HeaderSize + Cut.First > FormatLimit) return Fail(Action::None, MakeError::SetTooLarge, {});
  return {};
}

std::string SetMaker::PiecePath(std::int64_t n) const {
  return PieceFileName(Out, static_cast<std::int32_t>(n), platform::NativePathRules.ExtensionStops);
}

Outcome SetMaker::SetDestination(const std::string& out, bool force, bool checksums) {
  Out = out;
  Force = force;
  WithChecksums = checksums;
  Doing = Action::None;
  if (FileNameOf(out).empty()) return Refuse(MakeError::NamesAFolder, out);
  Checksums = ChecksumFilePath(out);

  // Without their identities an output named as the input or the stub
  // could not be told apart from them and would destroy them; a file system
  // that keeps no identities leaves that to the names.
  std::error_code idError;
  const platform::FileId inputId = Input.Id(idError);
  if (idError && idError != std::errc::not_supported) return Fail(Action::Read, idError, InputPathText);
  const platform::FileId stubId = Stub.Id(idError);
  if (idError && idError != std::errc::not_supported) return Fail(Action::Read, idError, StubPathText);
  ExistingPaths.clear();
  ExistingTotal = 0;
  // Identities are compared through links: a link to the input under an
  // output's name is refused too, though only the link would be replaced.
  auto check = [&](const std::string& path) -> Outcome {
    // A name the system refuses (too long, a file where a folder belongs)
    // is refused here, with the system's reason.
    std::error_code ec;
    if (platform::EntryAt(path, ec) == platform::EntryKind::Missing) return {};
    if (ec) return Fail(Action::Create, ec, path);
    const platform::FileId id = platform::IdOf(path);
    if (id.Valid && id == inputId) return Refuse(MakeError::IsTheInput, path);
    if (id.Valid && id == stubId) return Refuse(MakeError::IsTheStub, path);
    if (platform::FolderExists(path)) return Refuse(MakeError::IsAFolder, path);
    if (++ExistingTotal <= ListedExisting) ExistingPaths.push_back(path);
    return {};
  };

  if (auto p = check(Out)) return p;
  for (std::int64_t n = 1; n <= Cut.Files; ++n) {
    if (Host.StopRequested()) return Interrupted;
    const std::string piece = PiecePath(n);
    if (piece == Out) return Refuse(MakeError::NamedAsOwnPiece, Out);
    if (auto p = check(piece)) return p;
  }
  if (Checksums == Out) return Refuse(MakeError::NamedAsOwnChecksums, Out);
  // Checked with or without checksums: an earlier set's checksum file beside
  // this set would describe other files.
  if (auto p = check(Checksums)) return p;
  Earlier = FindEarlierPieces();
  if ((ExistingTotal == 0 && Earlier.empty()) || Force) return {};
  return Refuse(MakeError::Taken, Out);
}

std::string SetMaker::OutputFolderOf(const std::string& out) {
  return platform::FolderOf(out);
}

Outcome SetMaker::MakeOutputFolder(const std::string& out, bool make) {
  Doing = Action::None;
  const std::string_view separators = platform::NativePathRules.WindowsNames ? "/\\" : "/";
  const std::string folder = OutputFolderOf(out);
  if (folder.empty() || platform::FolderExists(folder)) return {};
  if (!make) {
    for (std::string above = folder; !above.empty() && !platform::FolderExists(above);) {
      while (!above.empty() && separators.find(above.back()) != std::string_view::npos) above.pop_back();
      if (!above.empty() && platform::FileExists(above)) return Fail(Action::CreateFolder, MakeError::FolderInTheWay, above);
      above = platform::FolderOf(above);
    }
    return {};
  }
  if (auto ec = platform::CreateFolders(folder)) return Fail(Action::CreateFolder, ec, folder);
  if (!platform::FolderExists(folder))
    return Fail(Action::CreateFolder, std::make_error_code(std::errc::not_a_directory), folder);
  return {};
}

std::vector<std::string> SetMaker::FindEarlierPieces() const {
  // The further piece names in use, up to the first gap.
  std::vector<std::string> further;
  for (std::int64_t n = Cut.Files + 1; n <= FormatLimit; ++n) {
    const std::string path = PiecePath(n);
    std::error_code ec;
    if (platform::EntryAt(path, ec) == platform::EntryKind::Missing || ec) break;
    further.push_back(path);
  }
  if (further.empty()) return {};
  std::vector<bool> proven(further.size(), false);

  // Listed in the checksum file of the earlier set.
  if (const ChecksumFile sums = ReadChecksumFile(Out, {}); sums.Present())
    for (std::size_t i = 0; i < further.size(); ++i)
      proven[i] = sums.Find(FileNameOf(further[i])).Is != ListedDigest::State::NotListed;

  // Implied by the earlier self-build file: its first piece and the piece
  // files from .001 on add up to exactly the size its header gives.
  {
    std::error_code ec;
    platform::File file = platform::File::OpenRead(Out, platform::Sharing::Read, ec);
    const std::int64_t length = ec ? 0 : file.Length(ec);
    // A header found by a seal that is not the stub's own gives sizes that
    // do not add up, which proves nothing: nothing is removed for it.
    std::optional<std::int64_t> stub;
    if (!ec && length > 0) stub = SealedStubLength(file, length, std::nullopt);
    SelfBuildHeader header{};
    if (stub && *stub + HeaderSize <= length && !file.Seek(*stub) &&
        file.Read(&header, sizeof header, ec) == sizeof header && IsPlausibleHeader(header)) {
      std::int64_t sum = length - *stub - HeaderSize;
      std::int64_t last = 0;
      for (std::int64_t n = 1; sum < header.TotalSize() && n <= FormatLimit; ++n) {
        const std::string path = PiecePath(n);
        std::error_code lengthError;
        platform::File piece = platform::File::OpenRead(path, platform::Sharing::Read, lengthError);
        const std::int64_t size = lengthError ? -1 : piece.Length(lengthError);
        if (lengthError || size <= 0) break;
        sum += size;
        last = n;
      }
      if (sum == header.TotalSize())
        for (std::size_t i = 0; i < further.size(); ++i)
          if (Cut.Files + 1 + static_cast<std::int64_t>(i) <= last) proven[i] = true;
    }
  }

  // Only a run from the first further piece on: a gap in what is proven
  // leaves everything behind it.
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < further.size() && proven[i]; ++i) pieces.push_back(further[i]);
  return pieces;
}

Outcome SetMaker::SignAndHash(PendingOutput& file, const std::string& target, platform::Sha256& written,
                              std::string& sums) {
  // Closed, so that a signing tool may open it, or replace it.
  const platform::FileId unsignedId = file.File().Id();
  if (auto ec = file.Close()) return Fail(Action::Write, ec, target);
  const std::string& path = file.TemporaryPath();
  const std::error_code signing = Host.Sign(path);
  // Ctrl-C reaches the signing tool too, which then fails: the run was stopped.
  if (Host.StopRequested()) return Interrupted;
  if (signing) return Fail(Action::Sign, signing, target);

  std::error_code ec;
  platform::File signedFile = platform::File::OpenRead(path, platform::Sharing::Read, ec);
  if (ec) return Fail(Action::Read, ec, target);
  // A tool that wrote a new file in its place wrote it with access of its
  // own; one that signed in place left the access given before.
  const platform::FileId signedId = signedFile.Id();
  if (!unsignedId.Valid || !signedId.Valid || !(unsignedId == signedId))
    if ((ec = signedFile.GrantProgramAccess())) return Fail(Action::Permissions, ec, target);
  const std::int64_t length = signedFile.Length(ec);
  if (ec) return Fail(Action::Read, ec, target);
  const std::int64_t dataStart = StubSize;
  const std::int64_t firstPieceOffset = StubSize + HeaderSize;
  const auto end = SelfBuildDataEnd(signedFile, length, firstPieceOffset, Cut.Total, ec);
  if (ec) return Fail(Action::Read, ec, target);
  if (!end || *end != firstPieceOffset + Cut.First) return Fail(Action::None, MakeError::SigningChangedData, target);

  // One pass: the whole file for the checksum file, the header and the
  // first piece for the comparison with what was written.
  if ((ec = signedFile.Seek(0))) return Fail(Action::Read, ec, target);
  platform::Sha256 whole, data;
  std::vector<std::byte> buffer(CopyBufferBytes);
  for (std::int64_t at = 0; at < length;) {
    if (Host.StopRequested()) return Interrupted;
    const auto chunk = static_cast<std::size_t>(std::min<std::int64_t>(length - at, std::ssize(buffer)));
    if (signedFile.Read(buffer.data(), chunk, ec) != chunk || ec)
      return Fail(Action::Read, ec ? ec : std::make_error_code(std::errc::io_error), target);
    const std::span<const std::byte> bytes(buffer.data(), chunk);
    whole.Update(bytes);
    const auto size = static_cast<std::int64_t>(chunk);
    const std::int64_t from = std::clamp(dataStart - at, std::int64_t{0}, size);
    const std::int64_t to = std::clamp(*end - at, std::int64_t{0}, size);
    if (from < to) data.Update(bytes.subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
    at += static_cast<std::int64_t>(chunk);
  }
  const auto before = written.Final(ec);
  if (!ec) {
    const auto after = data.Final(ec);
    if (!ec && after != before) return Fail(Action::None, MakeError::SigningChangedData, target);
  }
  if (ec) return Fail(Action::Checksum, ec, target);
  if (WithChecksums) {
    const auto digest = whole.Final(ec);
    if (ec) return Fail(Action::Checksum, ec, target);
    sums += checksums::Line(platform::HexOf(digest), FileNameOf(target));
  }
  return {};
}

Outcome SetMaker::Write(const HeaderFields& fields, WriteReport& report) {
  Doing = Action::None;
  ReplacedPaths.clear();
  SelfBuildHeader header{};
  header.Title.Assign(fields.Title);
  header.Info.Assign(fields.Info);
  header.FileName.Assign(fields.FileName);
  header.TargetDir.Assign(fields.TargetDir);
  header.SetTotalSize(static_cast<std::int32_t>(Cut.Total));
  header.AutoBuild = fields.AutoBuild ? 1 : 0;
  header.DeleteAfterBuild = fields.DeleteAfterBuild ? 1 : 0;

  // Each file of the set with the name it goes to; the self-build file
  // first (index 0), then the piece files, then the checksum file.
  std::vector<std::string> finals{Out};
  for (std::int64_t n = 1; n <= Cut.Files; ++n) finals.push_back(PiecePath(n));
  // The rebuilt file's name in the checksum file: text in UTF-8, as the Linux
  // stub and selfbuild-join decode it (for a Windows stub's ASCII names, the
  // bytes themselves).
  const OutputName decoded = OutputFileName(fields.FileName, true, WindowsStub);
  Rebuilt = decoded.Accepted() ? decoded.Name : fields.FileName;
  const std::string& rebuilt = Rebuilt;
  if (WithChecksums) {
    // One name, one digest: a name given twice could not be checked.
    for (const auto& path : finals)
      if (FileNameOf(path) == rebuilt) return Fail(Action::None, MakeError::RebuiltNameTaken, path);
    if (FileNameOf(Checksums) == rebuilt) return Fail(Action::None, MakeError::RebuiltNameIsChecksums, Checksums);
  }

  // Without force nothing is replaced, not even a file that appears
  // meanwhile: where the folder cannot move without replacing, that is said
  // before anything is written rather than after the whole set.
  if (!Force && platform::ProbeMoveWithoutReplace(Out)) return Fail(Action::None, MakeError::CannotKeepExisting, Out);

  // Each file goes under a temporary name beside its final one until all
  // are complete; whatever is not in place when the run ends is removed.
  std::vector<std::unique_ptr<PendingOutput>> pending;
  std::vector<std::byte> buffer(CopyBufferBytes);
  platform::Sha256 fileHash, wholeHash;
  // Where the self-build file is signed: the digest of its header and first
  // piece as written, which signing must leave as they are.
  platform::Sha256 dataHash;
  bool hashingData = false;
  const bool signing = Host.Signs();
  std::string sums;
  std::int64_t inputDone = 0;

  auto create = [&](const std::string& finalPath) -> Outcome {
    pending.push_back(std::make_unique<PendingOutput>());
    if (auto ec = pending.back()->Open(finalPath)) return Fail(Action::Create, ec, finalPath);
    return {};
  };
  auto put = [&](std::span<const std::byte> bytes, const std::string& target) -> Outcome {
    if (WithChecksums) fileHash.Update(bytes);
    if (hashingData) dataHash.Update(bytes);
    if (auto ec = pending.back()->File().Write(bytes.data(), bytes.size())) return Fail(Action::Write, ec, target);
    return {};
  };
  // Copies count bytes from source's position; bytes of the input also go
  // into the whole file's digest.
  auto copy = [&](platform::File& source, std::int64_t count, const std::string& sourcePath,
                  const std::string& target) -> Outcome {
    const bool fromInput = &source == &Input;
    while (count > 0) {
      if (Host.StopRequested()) return Interrupted;
      const auto chunk = static_cast<std::size_t>(std::min<std::int64_t>(count, std::ssize(buffer)));
      const std::span<std::byte> bytes(buffer.data(), chunk);
      std::error_code ec;
      const std::size_t got = source.Read(bytes.data(), bytes.size(), ec);
      if (ec) return Fail(Action::Read, ec, sourcePath);
      if (got != bytes.size()) return Fail(Action::None, MakeError::BecameShorter, sourcePath);
      if (fromInput && WithChecksums) wholeHash.Update(bytes);
      if (auto p = put(bytes, target)) return p;
      count -= static_cast<std::int64_t>(chunk);
      if (fromInput) Host.Progress(inputDone += static_cast<std::int64_t>(chunk), target);
    }
    return {};
  };
  // Makes the file a finished one of this user's, on the disk, and records
  // its digest.
  auto finish = [&](const std::string& target, bool program) -> Outcome {
    PendingOutput& file = *pending.back();
    // Some file systems report a full disk only when the data is flushed.
    if (auto ec = file.Flush()) return Fail(Action::Write, ec, target);
    if (program)
      if (auto ec = file.File().GrantProgramAccess()) return Fail(Action::Permissions, ec, target);
    if (program && signing) return SignAndHash(file, target, dataHash, sums);
    // A set may have far more pieces than a process may hold files open
    // (a hundred thousand against the usual 1,024): each is closed once
    // complete, and only moved into place with the others.
    if (auto ec = file.CloseUnheld()) return Fail(Action::Write, ec, target);
    if (WithChecksums) {
      std::error_code ec;
      const auto digest = fileHash.Final(ec);
      if (ec) return Fail(Action::Checksum, ec, target);
      sums += checksums::Line(platform::HexOf(digest), FileNameOf(target));
    }
    return {};
  };

  std::error_code ec;
  if ((ec = Stub.Seek(0))) return Fail(Action::Read, ec, StubPathText);
  if ((ec = Input.Seek(0))) return Fail(Action::Read, ec, InputPathText);
  if (auto p = create(Out)) return p;
  if (auto p = copy(Stub, StubSize, StubPathText, Out)) return p;
  hashingData = signing;
  if (auto p = put(std::as_bytes(std::span(&header, 1)), Out)) return p;
  if (auto p = copy(Input, Cut.First, InputPathText, Out)) return p;
  hashingData = false;
  if (auto p = finish(Out, true)) return p;
  Host.FileWritten(inputDone, Out);
  for (std::int64_t n = 1; n <= Cut.Files; ++n) {
    const std::string& path = finals[static_cast<std::size_t>(n)];
    if (auto p = create(path)) return p;
    if (auto p = copy(Input, Cut.FileSize(n), InputPathText, path)) return p;
    if (auto p = finish(path, false)) return p;
    Host.FileWritten(inputDone, path);
  }

  // A file that changed while it was read gives a set that does not
  // rebuild what the header describes.
  if (Input.Length(ec) != Cut.Total || ec) return Fail(Action::None, MakeError::InputChanged, InputPathText);

  if (WithChecksums) {
    const auto digest = wholeHash.Final(ec);
    if (ec) return Fail(Action::Checksum, ec, InputPathText);
    sums += checksums::Line(platform::HexOf(digest), rebuilt);
    finals.push_back(Checksums);
    if (auto p = create(Checksums)) return p;
    if (auto p = put(std::as_bytes(std::span(sums.data(), sums.size())), Checksums)) return p;
    if (auto p = finish(Checksums, false)) return p;
  }
  if (Host.StopRequested()) return Interrupted;

  // The piece files go first and the self-build file last, so that a
  // self-build file in place always has its pieces beside it. Moving in is
  // not interrupted: it is quick, and half a set helps no one. Without
  // force a failed move takes back what was placed: nothing was written.
  std::vector<std::size_t> order;
  for (std::size_t k = 1; k < finals.size(); ++k) order.push_back(k);
  order.push_back(0);
  for (std::size_t k : order) {
    if (auto error = pending[k]->Place(Force)) {
      if (!Force) {
        for (const auto& done : ReplacedPaths) platform::RemoveFile(done);
        ReplacedPaths.clear();
      }
      return Fail(Action::Place, error, finals[k]);
    }
    ReplacedPaths.push_back(finals[k]);
  }
  ReplacedPaths.clear();

  if (!Force) return {};
  // With the new set in place, what is left of an older set under the same
  // name would only mislead: a rebuild never reads its further pieces,
  // Delete After Build leaves them, and its checksums describe other files.
  if (!WithChecksums && platform::EntryAt(Checksums) == platform::EntryKind::File &&
      platform::IdOf(Checksums) != Input.Id() && platform::IdOf(Checksums) != Stub.Id())
    report.RemovedOldChecksums = !platform::RemoveFile(Checksums);

  const platform::FileId outId = platform::IdOf(Out);
  for (const std::string& path : Earlier) {
    if (Host.StopRequested()) break;
    const platform::EntryKind kind = platform::EntryAt(path);
    if (kind == platform::EntryKind::Missing) continue;
    const platform::FileId id = platform::IdOf(path);
    // The self-build file's own name can be a later piece's: -o set.005.
    if (path == Out || (id.Valid && id == outId)) continue;
    if (id.Valid && id == Input.Id()) report.LeftStaleError = MakeError::IsTheInput;
    else if (id.Valid && id == Stub.Id()) report.LeftStaleError = MakeError::IsTheStub;
    else if (kind != platform::EntryKind::File) report.LeftStaleError = MakeError::NotAFile;
    else if (auto error = platform::RemoveFile(path)) report.LeftStaleError = error;
    if (report.LeftStaleError) {
      report.LeftStale = path;
      return {};
    }
    report.RemovedStale.push_back(path);
  }
  // What follows under further piece names is not shown to belong to the
  // earlier set: another program's volumes may use the same names.
  const std::string next = PiecePath(Cut.Files + 1 + std::ssize(Earlier));
  if (platform::EntryAt(next) != platform::EntryKind::Missing) {
    report.LeftStale = next;
    report.LeftStaleUnproven = true;
  }
  return {};
}

}  // namespace maker
