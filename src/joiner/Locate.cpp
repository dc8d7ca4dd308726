// Finding the header behind any stub.
#include "joiner/Locate.h"

#include <algorithm>
#include <vector>

#include "container/StubSeal.h"
#include "joiner/Pieces.h"
#include "platform/Platform.h"

namespace joiner {

namespace {

// A Windows program's headers, section table included, lie within these.
constexpr std::size_t PeHeadSize = 64 * 1024;

bool ReadHeaderAt(platform::File& file, std::int64_t offset, std::int64_t length, SelfBuildHeader& header) {
  if (offset < 0 || offset + HeaderSize > length || file.Seek(offset)) return false;
  std::error_code ec;
  return file.Read(&header, sizeof header, ec) == sizeof header && !ec;
}

class LocateCategoryImpl final : public std::error_category {
 public:
  const char* name() const noexcept override { return "locate"; }
  std::string message(int value) const override {
    switch (static_cast<LocateError>(value)) {
      case LocateError::NoHeaderAtLength: return "no valid header at the stub length";
      case LocateError::NoHeaderFound: return "not a self-build file that can be read without running it";
      case LocateError::DamagedSignature: return "its signature's certificate table does not end the file";
    }
    return "unknown";
  }
};

}  // namespace

const std::error_category& LocateCategory() {
  static const LocateCategoryImpl category;
  return category;
}

std::error_code make_error_code(LocateError error) { return {static_cast<int>(error), LocateCategory()}; }

std::optional<Located> LocateHeader(const std::string& path, std::optional<std::int64_t> stubLength,
                                    Failure& failure, bool ownStubLength) {
  failure = Failure{};
  std::error_code ec;
  platform::File file = platform::File::OpenRead(path, platform::Sharing::Read, ec);
  if (ec) {
    failure = {ec, path};
    return std::nullopt;
  }
  Located at;
  at.FileLength = file.Length(ec);
  std::vector<std::byte> head(static_cast<std::size_t>(std::min<std::int64_t>(at.FileLength, PeHeadSize)));
  if (ec || file.Read(head.data(), head.size(), ec) != head.size()) {
    failure = {ec ? ec : std::make_error_code(std::errc::io_error), path};
    return std::nullopt;
  }
  at.Kind = StubKindOf(head);

  // Where the seal or the user gives the place, a header with an empty
  // file name or a negative size is still that file's header: it is shown
  // by --info and refused with its reason, and --name can stand in.
  auto tryAt = [&](std::int64_t offset, FoundBy source, bool guessed) {
    if (!ReadHeaderAt(file, offset, at.FileLength, at.Header)) return false;
    if (!(guessed ? IsPlausibleHeader(at.Header) : HeaderTextsFit(at.Header))) return false;
    at.Offset = offset;
    at.Source = source;
    return true;
  };
  // Once the header is found: where its first piece ends.
  auto found = [&]() -> std::optional<Located> {
    const auto end = SelfBuildDataEnd(file, at.FileLength, at.Offset + HeaderSize, at.Header.TotalSize(), ec);
    if (!end) {
      failure = {ec ? ec : make_error_code(LocateError::DamagedSignature), path};
      return std::nullopt;
    }
    at.DataEnd = *end;
    return at;
  };
  if (stubLength) {
    if (tryAt(*stubLength, ownStubLength ? FoundBy::OwnLength : FoundBy::GivenLength, false)) return found();
    failure = {LocateError::NoHeaderAtLength, path};
    return std::nullopt;
  }
  const std::optional<std::int64_t> imageEnd = PeImageEnd(head);
  if (const auto sealed = SealedStubLength(file, at.FileLength, imageEnd);
      sealed && tryAt(*sealed, FoundBy::Seal, false))
    return found();
  if (imageEnd && tryAt(*imageEnd, FoundBy::ImageEnd, true)) return found();
  failure = {LocateError::NoHeaderFound, path};
  return std::nullopt;
}

// Piece files carry the set's name with their number as the extension; the
// self-build file has the same name with its own extension, or none.
std::string SelfBuildFileBeside(const std::string& path) {
  const std::string name = FileNameOf(path);
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || name.size() - dot - 1 < 3) return {};
  for (std::size_t i = dot + 1; i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return {};
  const std::string stem = path.substr(0, path.size() - (name.size() - dot));
  for (const char* extension : {".run", ".exe", ".EXE", ""}) {
    const std::string candidate = stem + extension;
    Failure ignored;
    if (platform::FileExists(candidate) && LocateHeader(candidate, std::nullopt, ignored)) return candidate;
  }
  return {};
}

}  // namespace joiner
