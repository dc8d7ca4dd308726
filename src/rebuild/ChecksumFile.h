// The checksum file beside a self-build file (NAME.sha256, as selfbuild-make
// writes it): found, read and judged once before a rebuild, by the stubs
// and the command-line rebuild alike, and the texts the stubs show about it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "container/Checksums.h"
#include "container/PieceNames.h"  // ChecksumFilePath
#include "rebuild/Verify.h"

// A checksum file is read whole; a longer one is no checksum file of a set.
inline constexpr std::int64_t ChecksumFileLimit = std::int64_t{16} << 20;

struct ChecksumFile {
  ChecksumFile() = default;
  // Reads and judges the checksum file of the set that selfPath starts,
  // whose rebuilt file is named outputName: made in place, since its
  // lines are many.
  ChecksumFile(const std::string& selfPath, std::string_view outputName);

  enum class State {
    Absent,      // no file of that name: the rebuild goes unchecked, as ever
    Unreadable,  // there, but it cannot be read (Error says why)
    Malformed,   // a line that is no SHA-256 checksum line (Line)
    ListsNone,   // it lists none of this set's files
    Ready,
  };
  State Is = State::Absent;
  std::string Path;
  std::error_code Error;
  std::size_t Line = 0;
  // The lines, as the one parser of checksum files reads them.
  checksums::Parsed Lines;

  bool Present() const { return Is != State::Absent; }
  // What the file says of a name, compared as this system's file system
  // compares names (ignoring case on Windows); a name given two different
  // digests is Conflicting.
  ListedDigest Find(std::string_view name) const;
  DigestLookup Lookup() const {
    return {[](const void* sums, std::string_view name) { return static_cast<const ChecksumFile*>(sums)->Find(name); },
            this};
  }
};


// Reads and judges the checksum file of the set that selfPath starts, whose
// rebuilt file is named outputName.
inline ChecksumFile ReadChecksumFile(const std::string& selfPath, std::string_view outputName) {
  return ChecksumFile(selfPath, outputName);
}
// Judges the bytes of a checksum file at path: Malformed, ListsNone or Ready.
ChecksumFile JudgeChecksumFile(std::string path, std::string_view bytes, const std::string& selfPath,
                               std::string_view outputName);

// The stubs' texts, with the checksum file and the files named.
namespace messages {
// Before the rebuild, for a file that is there but cannot be used: what is
// wrong with it, then the question whether to rebuild without the check
// (without a question mark, which the terminal adds with its [Y/n]).
std::string ChecksumFileProblem(const ChecksumFile& sums);
// "File Restored" and, on a second line, what was checked.
std::string RestoredAndChecked(const ChecksumFile& sums);
// A checked rebuild that failed on the verifier's account: which file and
// what to do.
std::string VerifyFailed(const ChecksumFile& sums, const RebuildVerifier& verifier, const std::string& selfPath);
}  // namespace messages
