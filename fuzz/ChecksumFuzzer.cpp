// Fuzz target over the checksum file: the bytes a sender (or anyone on the
// way) puts in NAME.sha256 reach the parser and the judgement of which
// files it lists before any piece is read.
//
// Input: the checksum file's bytes. The set is Photos.exe with its pieces
// Photos.001, ... and the rebuilt file photos.zip.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rebuild/ChecksumFile.h"

namespace {

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "ChecksumFuzzer: broken: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const ChecksumFile sums = JudgeChecksumFile("Photos.sha256", bytes, "Photos.exe", "photos.zip");

  std::size_t lines = 1;
  for (char c : bytes) lines += c == '\n';
  switch (sums.Is) {
    case ChecksumFile::State::Malformed:
      Check(sums.Line >= 1 && sums.Line <= lines, "a malformed line that is in the file");
      Check(sums.Lines.Entries.empty(), "a malformed file lists nothing");
      break;
    case ChecksumFile::State::ListsNone:
    case ChecksumFile::State::Ready:
      Check(sums.Line == 0, "no malformed line in a file that was read");
      Check(sums.Lines.Entries.size() <= lines, "at most one entry a line");
      for (const checksums::Entry& entry : sums.Lines.Entries) {
        const ListedDigest found = sums.Find(entry.Name);
        Check(found.Is != ListedDigest::State::NotListed, "every entry is found by its name");
        Check((found.Is == ListedDigest::State::Conflicting) == entry.Conflicting, "a conflict is said as such");
        if (found.Is == ListedDigest::State::Listed) Check(found.Digest == entry.Digest, "one name, one digest");
      }
      break;
    case ChecksumFile::State::Absent:
    case ChecksumFile::State::Unreadable: Check(false, "bytes in hand are a file that is there and was read");
  }
  // The texts the stubs show are made for every state without fault.
  if (sums.Is != ChecksumFile::State::Ready) (void)messages::ChecksumFileProblem(sums);
  return 0;
}
