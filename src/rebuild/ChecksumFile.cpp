// Reading and judging the checksum file beside a self-build file, and the
// stubs' texts about it.
#include "rebuild/ChecksumFile.h"

#include <algorithm>
#include <initializer_list>

#include "container/PieceNames.h"
#include "platform/Platform.h"
#include "rebuild/Messages.h"

namespace {

std::string NameOf(const std::string& path) { return platform::FileNameOf(path); }

checksums::NameRule NativeNameRule() {
  return platform::NativePathRules.WindowsNames ? checksums::NameRule::IgnoreCase : checksums::NameRule::Exact;
}

// What the piece files' names of the set that selfPath starts begin with,
// their number left out: "Photos." for Photos.exe.
std::string PiecesStem(const std::string& selfPath) {
  std::string stem = PieceFileName(selfPath, 1, platform::NativePathRules.ExtensionStops);
  stem.resize(stem.size() - 3);  // "001"
  return stem;
}

// Whether name is one of the set's files: the self-build file, a piece file
// (the pieces' stem and a number of three digits or more), or the rebuilt
// file.
bool IsSetFile(std::string_view name, const std::string& selfName, std::string_view stem,
               std::string_view outputName) {
  const checksums::NameRule rule = NativeNameRule();
  if (checksums::SameName(name, selfName, rule) || checksums::SameName(name, outputName, rule)) return true;
  if (name.size() < stem.size() + 3 || !checksums::SameName(name.substr(0, stem.size()), stem, rule)) return false;
  return name.substr(stem.size()).find_first_not_of("0123456789") == std::string_view::npos;
}

// Parses the bytes of the checksum file that sums names and judges them:
// Malformed, ListsNone or Ready.
void Judge(ChecksumFile& sums, std::string_view bytes, const std::string& selfPath, std::string_view outputName) {
  checksums::Parse(bytes, NativeNameRule(), sums.Lines);
  if ((sums.Line = sums.Lines.MalformedLine) != 0) {
    sums.Is = ChecksumFile::State::Malformed;
    sums.Lines.Entries.clear();
    return;
  }
  const std::string selfName = NameOf(selfPath);
  const std::string stem = PiecesStem(selfName);
  sums.Is = ChecksumFile::State::ListsNone;
  for (const checksums::Entry& entry : sums.Lines.Entries)
    if (IsSetFile(entry.Name, selfName, stem, outputName)) {
      sums.Is = ChecksumFile::State::Ready;
      break;
    }
}

}  // namespace

ListedDigest ChecksumFile::Find(std::string_view name) const {
  const checksums::Entry* found = checksums::Find(Lines, name, NativeNameRule());
  if (!found) return {};
  if (found->Conflicting) return {ListedDigest::State::Conflicting, {}};
  return {ListedDigest::State::Listed, found->Digest};
}

ChecksumFile::ChecksumFile(const std::string& selfPath, std::string_view outputName) {
  // However the program was started (a Windows short name, a trailing
  // dot), the set's checksum file is found by its files' real names; where
  // the system cannot tell those, the check cannot be made, which is not
  // the same as a set without a checksum file.
  std::error_code ec;
  const std::string self = platform::LongName(selfPath, ec);
  Path = ChecksumFilePath(self);
  platform::File file;
  if (!ec) file = platform::File::OpenRead(Path, platform::Sharing::Read, ec);
  // No file of that name, and not a link that leads nowhere either, which
  // is a checksum file that cannot be read.
  if (ec == std::errc::no_such_file_or_directory && platform::EntryAt(Path) == platform::EntryKind::Missing) return;
  Is = State::Unreadable;
  const std::int64_t length = ec ? 0 : file.Length(ec);
  if (!ec && length > ChecksumFileLimit) ec = std::make_error_code(std::errc::file_too_large);
  if (ec) {
    Error = ec;
    return;
  }
  std::string text(static_cast<std::size_t>(length), '\0');
  if (file.Read(text.data(), text.size(), ec) != text.size()) {
    Error = ec ? ec : std::make_error_code(std::errc::io_error);
    return;
  }
  Judge(*this, text, self, outputName);
}

ChecksumFile JudgeChecksumFile(std::string path, std::string_view bytes, const std::string& selfPath,
                               std::string_view outputName) {
  ChecksumFile sums;
  sums.Path = std::move(path);
  Judge(sums, bytes, selfPath, outputName);
  return sums;
}

namespace messages {

namespace {

// The texts are put together by one function rather than chains of
// std::string +, each link of which the compiler expands in place: the
// Windows stub carries these texts within a tight size budget.
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  std::string text;
  text.reserve(size);
  for (std::string_view part : parts) text.append(part);
  return text;
}

constexpr std::string_view Question = "\rBuild the file without checking it";
constexpr std::string_view CannotCheck = ", so the pieces cannot be checked.";

}  // namespace

std::string ChecksumFileProblem(const ChecksumFile& sums) {
  const std::string name = NameOf(sums.Path);
  switch (sums.Is) {
    case ChecksumFile::State::Unreadable:
      return Cat({name, " cannot be read (", sums.Error.message(), ")", CannotCheck, Question});
    case ChecksumFile::State::Malformed:
      return Cat({name, " is not a checksum file that can be read (line ",
                  DecimalText(static_cast<std::int64_t>(sums.Line)),
                  ")", CannotCheck, Question});
    case ChecksumFile::State::ListsNone:
      return Cat({name, " lists none of the files of this set", CannotCheck, Question});
    case ChecksumFile::State::Absent:
    case ChecksumFile::State::Ready: break;
  }
  return std::string(Question);
}

std::string RestoredAndChecked(const ChecksumFile& sums) {
  return Cat({FileRestored, "\rChecked against ", NameOf(sums.Path), "."});
}

std::string VerifyFailed(const ChecksumFile& sums, const RebuildVerifier& verifier, const std::string& selfPath) {
  const std::string sumsName = NameOf(sums.Path);
  const std::string& path = verifier.FailedPath();
  const std::string name = NameOf(path);
  const std::error_code why = verifier.FailedWith();
  switch (static_cast<ChecksumError>(why.category() == ChecksumCategory() ? why.value() : 0)) {
    case ChecksumError::Mismatch:
      if (path == verifier.OutputName())
        return Cat({"The rebuilt ", name, " does not match ", sumsName, ": get the pieces and ", sumsName, " again."});
      // Every copy of a self-build file changed after its checksum file was
      // written (signed, say) differs alike: getting it again cannot help.
      if (path == selfPath)
        return Cat({name, " does not match ", sumsName, ": it may have been changed after ", sumsName,
                    " was written (signed, for example). Ask the sender for a new ", sumsName,
                    ", or get this file again."});
      return Cat({name, " does not match ", sumsName, ": get this piece again."});
    case ChecksumError::NotListed:
      return Cat({name, " is not listed in ", sumsName, ", so it cannot be checked: get ", sumsName, " again."});
    case ChecksumError::Conflicting:
      return Cat({sumsName, " gives ", name, " two different checksums: get ", sumsName, " again."});
  }
  return Cat({name, " cannot be checked against ", sumsName, " (", why.message(), ")."});
}

}  // namespace messages
