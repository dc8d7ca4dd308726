// The checksum file of a set, in the format of sha256sum: reading a file's
// bytes into entries, writing a line, and finding the entry for a file name
// as the file system compares names. Prints nothing; shared by the maker
// (writing) and the command-line rebuild (reading).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace checksums {

// What one line of a checksum file turned out to be.
enum class LineOutcome {
  Entry,      // a digest and a name, the first for that name
  Blank,      // empty, or only a line end
  Repeated,   // a name given before with the same digest
  Conflict,   // a name given before with another digest
  Malformed,  // not "HEX  NAME" / "HEX *NAME", or an escape sha256sum never writes
};

struct Entry {
  std::string Name;       // unescaped
  std::array<std::byte, 32> Digest{};  // the SHA-256 its 64 hex digits give
  std::size_t Line = 0;   // 1-based, of the first line for this name
  bool Conflicting = false;  // another line gives this name another digest
};

struct Parsed {
  std::vector<Entry> Entries;         // one per name, in the order of the file
  // The first malformed line (1-based), or 0: such a file is not read at all.
  std::size_t MalformedLine = 0;
  // The entries by the hash of their names with case folded (an index into
  // Entries plus one; 0 is a free slot): a file of a hundred thousand lines
  // is read, and each name looked up, without comparing it with every other.
  std::vector<std::uint32_t> Slots;
  // Where the names' hash starts: taken from where the table lies in memory,
  // a new place for each run where the system places memory at random, so
  // that a file written to make its names collide in one run does not in
  // the next.
  std::uint32_t Seed = 0;
};

// Where given, told what each line turned out to be, in the file's order.
struct LineReport {
  void (*Tell)(void* context, LineOutcome outcome) = nullptr;
  void* Context = nullptr;
};

// How names are compared: byte for byte (POSIX file systems), or ignoring
// the case of letters as Windows file systems do (ASCII and the letters of
// Windows-1252, the ANSI code page the tools' names come in).
enum class NameRule { Exact, IgnoreCase };

// Reads a checksum file as sha256sum writes it: "HEX  NAME" or "HEX *NAME";
// a line that starts with a backslash holds a name in which "\\", "\n" and
// "\r" stand for a backslash, a line feed and a carriage return. A line may
// end in CR LF. Names that the rule makes equal are one name. Fills into,
// which is empty: a caller that keeps the result builds it in place.
void Parse(std::string_view bytes, NameRule rule, Parsed& into, LineReport report = {});
inline Parsed Parse(std::string_view bytes, NameRule rule) {
  Parsed parsed;
  Parse(bytes, rule, parsed);
  return parsed;
}

// What each line of bytes is, as Parse reads it.
std::vector<LineOutcome> LineOutcomes(std::string_view bytes, NameRule rule);

// One line as sha256sum writes it for hex and fileName, line end included.
std::string Line(std::string_view hex, std::string_view fileName);

// Whether the two names are one name under rule.
bool SameName(std::string_view a, std::string_view b, NameRule rule);

// The entry for name, or nullptr when the file does not list it.
const Entry* Find(const Parsed& parsed, std::string_view name, NameRule rule);

}  // namespace checksums
