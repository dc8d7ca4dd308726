// The maker's steps: the stub and the input checked, the cut planned, the
// names checked, the files written under temporary names and moved into place.
#include "maker/Maker.h"

#include <algorithm>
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

namespace maker {

namespace {

constexpr std::size_t CopyBufferBytes = std::size_t{1} << 20;
// Existing outputs are listed up to this many; a long list only hides the message.
constexpr std::int64_t ListedExisting = 20;

Outcome Fail(std::string text) { return Problem{false, std::move(text)}; }

const char* const Interrupted = "interrupted; nothing was written";

std::string Reason(const std::error_code& ec) { return ec.message(); }

using platform::FileNameOf;

// The folder of path as messages name it: without its closing separator
// unless it is the root, "." for the current folder.
std::string FolderOf(const std::string& path) {
  const std::string folder = platform::FolderOf(path);
  if (folder.empty()) return ".";
  return folder.size() == 1 ? folder : folder.substr(0, folder.size() - 1);
}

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

// The files of a run that are not in place yet; whatever is left of them
// when the run ends is removed.
class Temporaries {
 public:
  ~Temporaries() {
    for (const auto& path : Paths)
      if (!path.empty()) platform::RemoveFile(path);
  }
  std::size_t Add(std::string path) {
    Paths.push_back(std::move(path));
    Held.emplace_back();
    return Paths.size() - 1;
  }
  // Keeps the last file added held, once it is closed, until it is placed:
  // another run must not take it for a leftover of a killed one.
  void Hold(const platform::File& file) { Held.back() = file.KeepHeld(); }
  const std::string& At(std::size_t k) const { return Paths[k]; }
  void Placed(std::size_t k) {
    Paths[k].clear();
    Held[k].Close();
  }

 private:
  std::vector<std::string> Paths;
  std::vector<platform::File> Held;
};

// Reads exactly size bytes from the file's position, or says why not.
Outcome ReadExactly(platform::File& file, std::span<std::byte> buffer, const std::string& what) {
  std::error_code ec;
  const std::size_t got = file.Read(buffer.data(), buffer.size(), ec);
  if (ec) return Fail("cannot read " + what + ": " + Reason(ec));
  if (got != buffer.size()) return Fail(what + " became shorter while it was read; nothing was written");
  return {};
}

}  // namespace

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
      if (rest > 0 && files == 0)
        return Fail("--pieces 1 with --first-piece " + std::to_string(*cut.FirstPiece) + " leaves " +
                    std::to_string(rest) + " bytes with no piece file to hold them");
      if (rest < files)
        return Fail("after the first piece of " + std::to_string(plan.First) + " bytes, " + std::to_string(rest) +
                    " bytes are left: too few for " + std::to_string(files) + " piece files of at least one byte");
      SplitEvenly(plan, rest, files);
    } else {
      SplitEvenly(plan, rest, rest > 0 ? 1 : 0);
    }
  } else if (cut.PieceSize) {
    plan.First = std::min(*cut.PieceSize, total);
    SplitBySize(plan, total - plan.First, *cut.PieceSize);
  } else if (cut.Pieces) {
    const std::int64_t pieces = *cut.Pieces;
    if (total < pieces && pieces > 1)
      return Fail("the input has " + std::to_string(total) + " bytes: too few for " + std::to_string(pieces) +
                  " pieces of at least one byte");
    plan.First = total / pieces + (total % pieces != 0 ? 1 : 0);
    SplitEvenly(plan, total - plan.First, pieces - 1);
  } else {
    plan.First = total;
  }
  if (plan.Files > MaxPieceFiles)
    return Fail("this would write " + std::to_string(plan.Files) + " piece files; at most " +
                std::to_string(MaxPieceFiles) + " are written: choose a larger --piece-size");
  return {};
}

Outcome SetMaker::OpenStub(const std::string& path) {
  StubPathText = path;
  std::error_code ec;
  // OpenRead does not wait on a FIFO and keeps regular files only.
  Stub = platform::File::OpenRead(path, platform::Sharing::Read, ec);
  if (ec == std::errc::is_a_directory || ec == std::errc::invalid_argument)
    return Fail("the stub " + path + " is not a regular file");
  if (ec) return Fail("cannot open the stub " + path + ": " + Reason(ec));
  StubSize = Stub.Length(ec);
  if (ec) return Fail("cannot read the stub " + path + ": " + Reason(ec));
  // selfbuild-join looks for the seal only this far.
  if (StubSize > MaxSealedStubLength)
    return Fail("the stub " + path + " is " + std::to_string(StubSize) + " bytes; a sealed stub is at most " +
                std::to_string(MaxSealedStubLength) + " bytes, the length within which its seal is looked for");

  // The seal is scanned chunk by chunk; the stub is never held whole.
  std::vector<std::byte> buffer(CopyBufferBytes);
  StubSealScanner scanner;
  if ((ec = Stub.Seek(0))) return Fail("cannot read the stub " + path + ": " + Reason(ec));
  for (std::int64_t offset = 0; offset < StubSize;) {
    if (Host.StopRequested()) return Fail(Interrupted);
    const std::size_t got = Stub.Read(buffer.data(), buffer.size(), ec);
    if (ec) return Fail("cannot read the stub " + path + ": " + Reason(ec));
    if (got == 0) break;
    offset += static_cast<std::int64_t>(got);
    scanner.Feed(std::span(buffer.data(), got));
  }
  const std::size_t count = scanner.MarkerCount();
  const std::string notSealed = path + " is not a sealed stub: ";
  if (count == 0) return Fail(notSealed + "it holds no length seal");
  if (count > 1) return Fail(notSealed + "it holds the seal marker " + std::to_string(count) + " times, not once");
  const auto lengthAt = static_cast<std::int64_t>(*scanner.FirstLengthAt());
  std::array<std::byte, 4> field{};
  if (lengthAt + 4 > StubSize || Stub.Seek(lengthAt) || Stub.Read(field.data(), field.size(), ec) != field.size())
    return Fail(notSealed + "its seal is cut off at the end of the file");
  const std::uint32_t sealed = ReadLittleEndian32(field, 0);
  if (sealed != static_cast<std::uint64_t>(StubSize))
    return Fail(notSealed + "it is sealed for " + std::to_string(sealed) + " bytes but is " +
                std::to_string(StubSize) + " bytes");

  std::array<char, 2> start{};
  WindowsStub = !Stub.Seek(0) && Stub.Read(start.data(), start.size(), ec) == 2 && start[0] == 'M' && start[1] == 'Z';
  return {};
}

Outcome SetMaker::OpenInput(const std::string& path) {
  InputPathText = path;
  std::error_code ec;
  Input = platform::File::OpenRead(path, platform::Sharing::Read, ec);
  if (ec == std::errc::is_a_directory || ec == std::errc::invalid_argument)
    return Fail("the input " + path + " is not a regular file");
  if (ec) return Fail("cannot open the input " + path + ": " + Reason(ec));
  // Measured on the open file before a byte is read, so that a file too
  // large for the format costs nothing.
  InputSize = Input.Length(ec);
  if (ec) return Fail("cannot read the input " + path + ": " + Reason(ec));
  if (InputSize > FormatLimit)
    return Fail("the input " + path + " is " + std::to_string(InputSize) +
                " bytes; a self-build file can rebuild at most 2147483647 bytes");
  return {};
}

Outcome SetMaker::PlanCut(const CutRequest& cut) {
  if (auto p = MakePlan(cut, InputSize, Cut)) return p;
  if (StubSize + HeaderSize + Cut.First > FormatLimit)
    return Fail("the self-build file would be " + std::to_string(StubSize + HeaderSize + Cut.First) +
                " bytes, more than 2147483647: make the first piece smaller with --first-piece or --piece-size");
  return {};
}

std::string SetMaker::PiecePath(std::int64_t n) const {
  return PieceFileName(Out, static_cast<std::int32_t>(n), platform::NativePathRules.ExtensionStops);
}

Outcome SetMaker::SetDestination(const std::string& out, bool force, bool checksums) {
  Out = out;
  Force = force;
  WithChecksums = checksums;
  if (FileNameOf(out).empty()) return Fail("the output " + out + " names a folder, not a file");
  // NAME is what the piece names are made of: piece file 1's name without
  // its number.
  const std::string first = PiecePath(1);
  Checksums = first.substr(0, first.size() - 4) + ".sha256";

  const platform::FileId inputId = Input.Id();
  const platform::FileId stubId = Stub.Id();
  std::vector<std::string> existing;
  std::int64_t existingCount = 0;
  // Identities are compared through links: a link to the input under an
  // output's name is refused too, though only the link would be replaced.
  auto check = [&](const std::string& path, const std::string& what) -> Outcome {
    if (platform::EntryAt(path) == platform::EntryKind::Missing) return {};
    const platform::FileId id = platform::IdOf(path);
    if (id.Valid && id == inputId)
      return Fail(what + " " + path + " is the input " + InputPathText + "; it would be destroyed");
    if (id.Valid && id == stubId)
      return Fail(what + " " + path + " is the stub " + StubPathText + "; it would be destroyed");
    if (platform::FolderExists(path)) return Fail(what + " " + path + " is a folder");
    if (++existingCount <= ListedExisting) existing.push_back(path);
    return {};
  };

  if (auto p = check(Out, "the output")) return p;
  for (std::int64_t n = 1; n <= Cut.Files; ++n) {
    if (Host.StopRequested()) return Fail(Interrupted);
    const std::string piece = PiecePath(n);
    if (piece == Out)
      return Fail("the output " + Out + " has the name of its own piece file " + std::to_string(n) +
                  ": choose another extension for OUT");
    if (auto p = check(piece, "the piece file")) return p;
  }
  if (Checksums == Out)
    return Fail("the output " + Out + " has the name of its own checksum file: choose another extension for OUT");
  // Checked with or without checksums: an earlier set's checksum file beside
  // this set would describe other files.
  if (auto p = check(Checksums, "the checksum file")) return p;
  Earlier = FindEarlierPieces();
  if ((existingCount == 0 && Earlier.empty()) || Force) return {};

  std::string text;
  if (existingCount > 0) {
    text = existingCount == 1 ? "this file already exists" : "these files already exist";
    text += " (give --force to replace them):";
    for (const auto& path : existing) text += "\n  " + path;
    if (existingCount > ListedExisting) text += "\n  and " + std::to_string(existingCount - ListedExisting) + " more";
  }
  if (!Earlier.empty()) {
    if (!text.empty()) text += "\n";
    text += "with --force these further pieces of the earlier set under this name would be removed:";
    for (std::int64_t i = 0; i < std::ssize(Earlier) && i < ListedExisting; ++i)
      text += "\n  " + Earlier[static_cast<std::size_t>(i)];
    if (std::ssize(Earlier) > ListedExisting)
      text += "\n  and " + std::to_string(std::ssize(Earlier) - ListedExisting) + " more";
  }
  return Fail(text);
}

std::vector<std::string> SetMaker::FindEarlierPieces() const {
  // The further piece names in use, up to the first gap.
  std::vector<std::string> further;
  for (std::int64_t n = Cut.Files + 1; n <= FormatLimit; ++n) {
    const std::string path = PiecePath(n);
    if (platform::EntryAt(path) == platform::EntryKind::Missing) break;
    further.push_back(path);
  }
  if (further.empty()) return {};
  std::vector<bool> proven(further.size(), false);

  // Listed in the checksum file of the earlier set.
  {
    std::error_code ec;
    platform::File file = platform::File::OpenRead(Checksums, platform::Sharing::Read, ec);
    const std::int64_t length = ec ? 0 : file.Length(ec);
    if (!ec && length > 0 && length <= (std::int64_t{16} << 20)) {
      std::string text(static_cast<std::size_t>(length), '\0');
      if (file.Read(text.data(), text.size(), ec) == text.size()) {
        const auto rule = platform::NativePathRules.WindowsNames ? checksums::NameRule::IgnoreCase
                                                                 : checksums::NameRule::Exact;
        const checksums::Parsed parsed = checksums::Parse(text, rule);
        for (std::size_t i = 0; i < further.size(); ++i)
          proven[i] = checksums::Find(parsed, FileNameOf(further[i]), rule) != nullptr;
      }
    }
  }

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

Outcome SetMaker::Write(const HeaderFields& fields, WriteReport& report) {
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
  const std::string rebuilt = decoded.Accepted() ? decoded.Name : fields.FileName;
  if (WithChecksums) {
    // One name, one digest: a name given twice could not be checked.
    for (const auto& path : finals)
      if (FileNameOf(path) == rebuilt)
        return Fail("the rebuilt file's name " + rebuilt + " is also the name of " + path +
                    ", so the checksum file could not tell them apart: choose another --file-name or OUT");
    if (FileNameOf(Checksums) == rebuilt)
      return Fail("the rebuilt file's name " + rebuilt + " is the name of the checksum file " + Checksums +
                  ": choose another --file-name or OUT");
  }

  Temporaries temps;
  std::vector<std::byte> buffer(CopyBufferBytes);
  platform::Sha256 fileHash, wholeHash;
  std::string sums;
  const std::string inputName = "the input " + InputPathText;
  std::int64_t inputDone = 0;

  auto create = [&](const std::string& finalPath, platform::File& file) -> Outcome {
    std::string tempPath;
    std::error_code ec;
    file = platform::File::CreateTemporary(finalPath, tempPath, ec);
    if (ec) return Fail("cannot create files in the folder " + FolderOf(finalPath) + ": " + Reason(ec));
    temps.Add(std::move(tempPath));
    return {};
  };
  auto put = [&](platform::File& file, std::span<const std::byte> bytes, const std::string& target) -> Outcome {
    if (WithChecksums) fileHash.Update(bytes);
    if (auto ec = file.Write(bytes.data(), bytes.size())) return Fail("cannot write " + target + ": " + Reason(ec));
    return {};
  };
  // Copies count bytes from source's position; bytes of the input also go
  // into the whole file's digest.
  auto copy = [&](platform::File& source, std::int64_t count, bool fromInput, const std::string& what,
                  platform::File& file, const std::string& target) -> Outcome {
    while (count > 0) {
      if (Host.StopRequested()) return Fail(Interrupted);
      const auto chunk = static_cast<std::size_t>(std::min<std::int64_t>(count, std::ssize(buffer)));
      const std::span<std::byte> bytes(buffer.data(), chunk);
      if (auto p = ReadExactly(source, bytes, what)) return p;
      if (fromInput && WithChecksums) wholeHash.Update(bytes);
      if (auto p = put(file, bytes, target)) return p;
      count -= static_cast<std::int64_t>(chunk);
      if (fromInput) Host.Progress(inputDone += static_cast<std::int64_t>(chunk), target);
    }
    return {};
  };
  // Makes the file a finished one of this user's and records its digest.
  auto finish = [&](platform::File& file, const std::string& target, bool program) -> Outcome {
    if (auto ec = program ? file.GrantProgramAccess() : file.GrantDefaultAccess())
      return Fail("cannot set the permissions of " + target + ": " + Reason(ec));
    // Some file systems report a full disk only when the data is flushed.
    if (auto ec = file.Sync()) return Fail("cannot write " + target + ": " + Reason(ec));
    temps.Hold(file);
    if (auto ec = file.CloseChecked()) return Fail("cannot write " + target + ": " + Reason(ec));
    if (WithChecksums) {
      std::error_code ec;
      const auto digest = fileHash.Final(ec);
      if (ec) return Fail("cannot compute the checksum of " + target + ": " + Reason(ec));
      sums += checksums::Line(platform::HexOf(digest), FileNameOf(target));
    }
    return {};
  };

  std::error_code ec;
  if ((ec = Stub.Seek(0))) return Fail("cannot read the stub " + StubPathText + ": " + Reason(ec));
  if ((ec = Input.Seek(0))) return Fail("cannot read " + inputName + ": " + Reason(ec));
  {
    platform::File file;
    if (auto p = create(Out, file)) return p;
    if (auto p = copy(Stub, StubSize, false, "the stub " + StubPathText, file, Out)) return p;
    if (auto p = put(file, std::as_bytes(std::span(&header, 1)), Out)) return p;
    if (auto p = copy(Input, Cut.First, true, inputName, file, Out)) return p;
    if (auto p = finish(file, Out, true)) return p;
    Host.FileWritten(inputDone, Out);
  }
  for (std::int64_t n = 1; n <= Cut.Files; ++n) {
    const std::string& path = finals[static_cast<std::size_t>(n)];
    platform::File file;
    if (auto p = create(path, file)) return p;
    if (auto p = copy(Input, Cut.FileSize(n), true, inputName, file, path)) return p;
    if (auto p = finish(file, path, false)) return p;
    Host.FileWritten(inputDone, path);
  }

  // A file that changed while it was read gives a set that does not
  // rebuild what the header describes.
  if (Input.Length(ec) != Cut.Total || ec) return Fail(inputName + " changed while it was read; nothing was written");

  if (WithChecksums) {
    const auto digest = wholeHash.Final(ec);
    if (ec) return Fail("cannot compute the checksum of " + inputName + ": " + Reason(ec));
    sums += checksums::Line(platform::HexOf(digest), rebuilt);
    finals.push_back(Checksums);
    platform::File file;
    if (auto p = create(Checksums, file)) return p;
    if (auto p = put(file, std::as_bytes(std::span(sums.data(), sums.size())), Checksums)) return p;
    if (auto p = finish(file, Checksums, false)) return p;
  }
  if (Host.StopRequested()) return Fail(Interrupted);

  // The piece files go first and the self-build file last, so that a
  // self-build file in place always has its pieces beside it. Moving in is
  // not interrupted: it is quick, and half a set helps no one.
  std::vector<std::string> placed;
  auto placeFailed = [&](const std::string& path, const std::error_code& error) {
    std::string text = "cannot put " + path + " in place: " + Reason(error);
    if (!Force) {
      for (const auto& done : placed) platform::RemoveFile(done);
      text += "; nothing was written";
    } else if (!placed.empty()) {
      text += "; these files were already replaced:";
      for (const auto& done : placed) text += "\n  " + done;
    }
    return Fail(text);
  };
  std::vector<std::size_t> order;
  for (std::size_t k = 1; k < finals.size(); ++k) order.push_back(k);
  order.push_back(0);
  for (std::size_t k : order) {
    if (auto error = platform::MoveIntoPlace(temps.At(k), finals[k], Force)) return placeFailed(finals[k], error);
    temps.Placed(k);
    placed.push_back(finals[k]);
  }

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
    if (id.Valid && id == Input.Id()) report.LeftStaleWhy = "it is the input";
    else if (id.Valid && id == Stub.Id()) report.LeftStaleWhy = "it is the stub";
    else if (kind != platform::EntryKind::File) report.LeftStaleWhy = "it is not a file";
    else if (auto error = platform::RemoveFile(path)) report.LeftStaleWhy = "it could not be removed: " + Reason(error);
    if (!report.LeftStaleWhy.empty()) {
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
    report.LeftStaleWhy = "nothing shows that it is a piece of the earlier set (it is neither listed in " +
                          FileNameOf(Checksums) + " nor implied by the earlier self-build file's header)";
  }
  return {};
}

}  // namespace maker
