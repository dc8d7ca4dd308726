// Fuzz target over what a self-build file's bytes reach before any piece is
// read: the header loader, the output-name rule, piece names and the stub seal.
//
// Input: byte 0 is the header offset; the bytes behind it are the self-build
// file, and the same bytes also serve as a file name and as a path.
#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "RecordingHost.h"
#include "container/Checksums.h"
#include "container/HeaderText.h"
#include "container/PieceNames.h"
#include "container/SelfBuildHeader.h"
#include "container/StubImage.h"
#include "container/StubSeal.h"
#include "platform/Hash.h"
#include "platform/Platform.h"
#include "rebuild/Messages.h"
#include "rebuild/Rebuild.h"

namespace {

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "HeaderFuzzer: broken: %s\n", what);
  std::abort();
}

// The self-build file lives in memory: a memfd reached through /proc, so the
// loader opens it by path like a real file without touching the disk.
class MemoryFile {
 public:
  MemoryFile() : Fd(::memfd_create("selfbuild-fuzz", MFD_CLOEXEC)) {
    Check(Fd >= 0, "memfd_create");
    Path = "/proc/self/fd/" + std::to_string(Fd);
  }
  void Fill(std::span<const std::byte> bytes) {
    Check(::ftruncate(Fd, 0) == 0, "ftruncate");
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t put = ::pwrite(Fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      Check(put > 0, "pwrite");
      done += static_cast<std::size_t>(put);
    }
  }
  const std::string& PathName() const { return Path; }

 private:
  int Fd;
  std::string Path;
};

template <std::size_t Capacity>
void CheckString(const ShortString<Capacity>& s) {
  const std::string_view view = s.View();
  Check(view.size() <= Capacity, "a string reaches past its field");
  Check(view.size() == std::min<std::size_t>(s.Length, Capacity), "a string's length is not its length byte");
  Check(view.data() == s.Chars, "a string does not start at its characters");
}

// LoadHeader reads exactly the 445 bytes at the offset, or fails with error 10
// when the file ends sooner; on failure the bytes that arrived stand at the
// header's start and everything else keeps what it held before.
SelfBuildHeader CheckLoadHeader(const MemoryFile& file, std::int32_t headerOffset, std::span<const std::byte> bytes) {
  constexpr std::byte Before{0xA5};
  constexpr std::int32_t FirstPieceBefore = -12345;
  RebuildSession session;
  session.SelfPath = file.PathName();
  session.HeaderOffset = headerOffset;
  session.FirstPieceOffset = FirstPieceBefore;
  std::memset(&session.Header, std::to_integer<int>(Before), sizeof session.Header);
  testfiles::RecordingHost host;

  const bool loaded = LoadHeader(session, host);

  const auto offset = static_cast<std::size_t>(headerOffset);
  const bool complete = bytes.size() >= offset + HeaderSize;
  const std::size_t arrived = std::min<std::size_t>(bytes.size() - std::min(bytes.size(), offset), HeaderSize);
  const auto* header = reinterpret_cast<const std::byte*>(&session.Header);
  Check(session.HeaderOffset == headerOffset, "HeaderOffset changed");
  Check(std::memcmp(header, bytes.data() + std::min(bytes.size(), offset), arrived) == 0,
        "the header does not hold the file's bytes");
  if (complete) {
    Check(loaded && host.Log.empty(), "a complete header failed, was reported or asked something");
    Check(session.FirstPieceOffset == headerOffset + HeaderSize, "FirstPieceOffset is not HeaderOffset + 445");
  } else {
    const std::vector<std::string> expected{"info:" + std::string(messages::Error10)};
    Check(!loaded && host.Log == expected, "a short file did not fail with error 10 alone");
    Check(session.FirstPieceOffset == FirstPieceBefore, "a failed load changed FirstPieceOffset");
    Check(std::all_of(header + arrived, header + HeaderSize, [](std::byte b) { return b == Before; }),
          "a failed load changed header bytes that did not arrive");
  }
  CheckString(session.Header.Title);
  CheckString(session.Header.Info);
  CheckString(session.Header.FileName);
  CheckString(session.Header.TargetDir);
  return session.Header;
}

// Whether the bytes hold, as UTF-8, a C1 control (U+0080..U+009F) or a
// character that reorders text (U+202A..U+202E, U+2066..U+2069). Decoded
// here on its own, not by the rule's byte patterns.
bool HasUnicodeControl(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    bool whole = length > 1 && i + length <= bytes.size();
    for (std::size_t k = 1; whole && k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      whole = (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3F);
    }
    // Overlong forms are not UTF-8: U+0085 written in three bytes is no character.
    constexpr char32_t Shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    whole = whole && c >= Shortest[length];
    if (whole && ((c >= 0x80 && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)))
      return true;
    i += whole ? length : 1;
  }
  return false;
}

// A name that the rule accepts names one entry inside the folder it is put
// behind, and FormOutputPath puts it there unchanged.
void CheckName(std::string_view name) {
  const bool posixAccepts = IsPlainFileName(name, false);
  const bool windowsAccepts = IsPlainFileName(name, true);
  Check(IsPlainFileName(name, false) == FileNameProblem(name, false).empty(), "the rule and its reason disagree");
  Check(IsPlainFileName(name, true) == FileNameProblem(name, true).empty(), "the rule and its reason disagree");
  // UTF-8 names are also held to the Unicode controls; ANSI bytes are not.
  Check(!posixAccepts || !HasUnicodeControl(name), "a UTF-8 name with a C1 or direction control was accepted");
  // The UTF-8 rule also refuses invisible format and separator characters
  // (U+200B, U+200E, U+2028, ...): a difference needs bytes beyond ASCII.
  const bool beyondAscii =
      std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  Check(!windowsAccepts || posixAccepts || beyondAscii, "the Windows rule accepts a name the POSIX rule refuses");
  for (const bool windowsNames : {false, true}) {
    if (!IsPlainFileName(name, windowsNames)) continue;
    Check(!name.empty() && name != "." && name != "..", "an empty, \".\" or \"..\" name was accepted");
    Check(name.find_first_of("/\\") == std::string_view::npos, "a name with a separator was accepted");
    Check(std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }),
          "a name with a control character was accepted");
    if (windowsNames) {
      Check(name.find(':') == std::string_view::npos, "a Windows name with ':' was accepted");
      Check(name.find_first_not_of(". ") != std::string_view::npos, "a Windows name of dots and spaces was accepted");
    }
    const std::filesystem::path joined = (std::filesystem::path("dir") / std::string(name)).lexically_normal();
    Check(joined.parent_path() == "dir" && joined.filename() == std::string(name), "an accepted name leaves its folder");
  }

  // The rebuilt file's name from header bytes: the rule applied to the
  // decoded text, the bytes kept as they are where the text is not decoded.
  for (const bool utf8Text : {false, true}) {
    for (const bool windowsNames : {false, true}) {
      const OutputName made = OutputFileName(name, utf8Text, windowsNames);
      const std::string text = utf8Text ? DecodeHeaderText(name) : std::string(name);
      Check(made.Accepted() == IsPlainFileName(text, windowsNames), "the output name does not follow the rule");
      Check(made.Name == (made.Accepted() ? text : std::string()), "the output name is not the decoded text");
    }
  }

  const auto& rules = platform::NativePathRules;
  const bool accepted = IsPlainFileName(name, rules.WindowsNames);
  Check(FormOutputPath("", name).empty(), "an empty folder formed a path");
  for (const std::string_view folder : {"out", "out/", "/", "a/b/"}) {
    const std::string path = FormOutputPath(folder, name);
    if (!accepted) {
      Check(path.empty(), "FormOutputPath formed a path from a refused name");
      continue;
    }
    Check(path.starts_with(folder), "the output path does not start with the folder");
    std::string_view rest = std::string_view(path).substr(folder.size());
    if (folder.back() != rules.Separator) {
      Check(!rest.empty() && rest.front() == rules.Separator, "no separator between folder and name");
      rest.remove_prefix(1);
    }
    Check(rest == name, "the output path does not end with exactly the name");
  }
}

// PieceFileName replaces the extension (or appends) with "." and n of at
// least three digits, and keeps everything in front of the extension.
void CheckPieceName(std::string_view selfPath, std::int32_t n) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".%03" PRId32, n);
  const std::string_view expectedSuffix(suffix);
  for (const std::string_view stops : {std::string_view("./"), std::string_view(".\\:")}) {
    const std::string piece = PieceFileName(selfPath, n, stops);
    Check(piece.ends_with(expectedSuffix), "a piece name has the wrong suffix");
    const std::string_view stem = std::string_view(piece).substr(0, piece.size() - expectedSuffix.size());
    Check(selfPath.starts_with(stem), "a piece name changed the path in front of the extension");
    const std::string_view extension = selfPath.substr(stem.size());
    const std::size_t lastStop = selfPath.find_last_of(stops);
    if (extension.empty())
      Check(lastStop == std::string_view::npos || selfPath[lastStop] != '.', "an extension was left in place");
    else
      Check(extension.front() == '.' && extension.find_first_of(stops, 1) == std::string_view::npos,
            "more than the extension was replaced");
  }
}

// The seal's scanner, fed the bytes in two chunks split anywhere, finds
// exactly the markers a search of the whole finds, and the first one first;
// the length field behind it reads back what is written.
void CheckSeal(std::span<const std::byte> bytes) {
  const auto marker = StubSealMarker();
  std::size_t markers = 0;
  auto first = bytes.end();
  for (auto it = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end()); it != bytes.end();
       it = std::search(it + 1, bytes.end(), marker.begin(), marker.end()))
    if (markers++ == 0) first = it;
  const std::size_t split = bytes.empty() ? 0 : std::to_integer<std::size_t>(bytes[0]) * 7 % (bytes.size() + 1);
  StubSealScanner scanner;
  scanner.Feed(bytes.first(split));
  scanner.Feed(bytes.subspan(split));
  Check(scanner.MarkerCount() == markers, "the scanner counted the markers wrong");
  if (first == bytes.end()) {
    Check(!scanner.FirstLengthAt(), "the scanner found a marker where there is none");
    return;
  }
  const auto at = static_cast<std::size_t>(first - bytes.begin()) + StubSealMarkerSize;
  Check(scanner.FirstLengthAt() == at, "the seal is not behind the first marker");
  if (at + 4 > bytes.size()) return;
  std::vector<std::byte> copy(bytes.begin(), bytes.end());
  const std::uint32_t value = ReadLittleEndian32(copy, at);
  WriteLittleEndian32(copy, at, ~value);
  Check(ReadLittleEndian32(copy, at) == ~value, "the seal's length does not read back");
}

}  // namespace

// A Windows stub's image end is read from hostile PE headers: it must stay
// inside what it was given to read, and a kind is always named.
void CheckStubImage(std::span<const std::byte> input) {
  (void)StubKindName(StubKindOf(input));
  if (const auto end = PeImageEnd(input)) {
    if (*end <= 0 || *end > (std::int64_t{1} << 33)) std::abort();
  }
  if (input.size() >= HeaderSize) {
    SelfBuildHeader header;
    std::memcpy(&header, input.data(), HeaderSize);
    if (IsPlausibleHeader(header) && (header.FileName.Length == 0 || header.TotalSize() < 0)) std::abort();
  }
}

// The checksum file reader: every entry it gives is written back by the
// line writer into a line it reads again as the same entry.
void CheckChecksums(std::string_view text) {
  for (const auto rule : {checksums::NameRule::Exact, checksums::NameRule::IgnoreCase}) {
    const checksums::Parsed parsed = checksums::Parse(text, rule);
    std::size_t lines = 0;
    for (const auto& entry : parsed.Entries) {
      Check(!entry.Name.empty(), "a checksum entry without a name");
      Check(checksums::Find(parsed, entry.Name, rule) == &entry, "a checksum entry not found by its own name");
      const checksums::Parsed again = checksums::Parse(checksums::Line(platform::HexOf(entry.Digest), entry.Name), rule);
      Check(again.Entries.size() == 1 && again.Entries[0].Name == entry.Name && again.Entries[0].Digest == entry.Digest,
            "a checksum line written does not read back");
      ++lines;
    }
    Check(lines <= checksums::LineOutcomes(text, rule).size(), "more checksum entries than lines");
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> input(reinterpret_cast<const std::byte*>(data), size);
  CheckSeal(input);
  CheckStubImage(input);
  if (size == 0) return 0;

  static MemoryFile file;
  const std::int32_t headerOffset = data[0];
  const std::span<const std::byte> bytes = input.subspan(1);
  file.Fill(bytes);
  const SelfBuildHeader header = CheckLoadHeader(file, headerOffset, bytes);

  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  CheckName(text);
  CheckName(header.FileName.View());
  CheckChecksums(text);

  std::uint32_t raw = 0;
  std::memcpy(&raw, data + 1, std::min<std::size_t>(size - 1, sizeof raw));
  const auto n = static_cast<std::int32_t>(raw & 0x7FFF'FFFF);
  CheckPieceName(text, n == 0 ? 1 : n);
  return 0;
}
