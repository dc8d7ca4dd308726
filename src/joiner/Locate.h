// Finding a self-build file's header without running the file: at a length
// given, at the length sealed into our stubs, or where a Windows stub's
// image ends by its PE headers. Returns data and failures; prints nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "container/SelfBuildHeader.h"
#include "container/StubImage.h"
#include "platform/Failure.h"

namespace joiner {

// How the header's place was found.
enum class FoundBy { OwnLength, GivenLength, Seal, ImageEnd };

// Where a self-build file's header is, and what it says.
struct Located {
  std::int64_t Offset = 0;  // where the header starts: the stub's length
  FoundBy Source = FoundBy::Seal;
  StubKind Kind = StubKind::Unknown;
  std::int64_t FileLength = 0;
  // Where the first piece ends: the file's end, or where a signature
  // appended to a Windows self-build file starts (SelfBuildDataEnd).
  std::int64_t DataEnd = 0;
  SelfBuildHeader Header{};

  // The first piece's length: what follows the header up to DataEnd.
  std::int64_t FirstPiece() const { return DataEnd - Offset - HeaderSize; }
  bool Signed() const { return DataEnd != FileLength; }
};

// Why no header was found, beside the system's errors in reading the file.
enum class LocateError {
  NoHeaderAtLength = 1,  // none at the length given (or the program's own)
  NoHeaderFound,         // none at a sealed length or at a Windows image's end
  DamagedSignature,      // a certificate table that is not a signature ending the file
};
const std::error_category& LocateCategory();
std::error_code make_error_code(LocateError error);

// Finds the header: at stubLength when given (ownStubLength: it is the
// running stub's own length, not an option); else at the length sealed
// into our stubs; else where a Windows stub's image ends. Empty with
// failure set (the path is the file's) when none of these holds a valid
// header, the file's signature is damaged, or the file cannot be read.
std::optional<Located> LocateHeader(const std::string& path, std::optional<std::int64_t> stubLength,
                                    Failure& failure, bool ownStubLength = false);

// A piece file given where the self-build file belongs (Big.001 for
// Big.run): the self-build file of its set beside it that holds a header,
// or empty.
std::string SelfBuildFileBeside(const std::string& path);

}  // namespace joiner

template <>
struct std::is_error_code_enum<joiner::LocateError> : std::true_type {};
