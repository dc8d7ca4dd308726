// Reading and writing checksum files in the format of sha256sum.
#include "container/Checksums.h"

#include <algorithm>

namespace checksums {

namespace {

// The value of a hexadecimal digit of either case, or -1.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(c | 0x20);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Reads the 64 hexadecimal digits at the start of text into digest; false
// on any other character.
bool ReadDigest(std::string_view text, std::array<std::byte, 32>& digest) {
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int high = HexValue(text[2 * i]);
    const int low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    digest[i] = static_cast<std::byte>(high << 4 | low);
  }
  return true;
}

// Upper case of an ASCII or Windows-1252 letter (a-z, à-þ but ÷, and
// š œ ž ÿ, whose capitals Š Œ Ž Ÿ lie in 0x80-0x9F); other bytes as they
// are. Names compared this way are the ANSI names of Windows.
unsigned char Folded(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 32);
  if (c == 0x9A || c == 0x9C || c == 0x9E) return static_cast<unsigned char>(c - 0x10);
  if (c == 0xFF) return 0x9F;
  return c;
}

// The name in a line's text from position from on (after the digest and
// the mode character), with sha256sum's escapes read where escaped; false on
// an escape it never writes.
bool Unescape(std::string_view text, std::size_t from, bool escaped, std::string& name) {
  name.clear();
  for (std::size_t i = from; i < text.size(); ++i) {
    if (!escaped || text[i] != '\\') {
      name += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '\\': name += '\\'; break;
      case 'n': name += '\n'; break;
      case 'r': name += '\r'; break;
      default: return false;
    }
  }
  return !name.empty();
}

// Where name's entry sits in parsed.Slots, or the free slot where it
// belongs (Parse leaves free slots). The hash is FNV-1a over the name with
// case folded, so that names either rule holds equal hash alike, started
// from Parsed::Seed and mixed before it picks the slot.
std::size_t SlotOf(const Parsed& parsed, std::string_view name, NameRule rule) {
  const std::vector<std::uint32_t>& slots = parsed.Slots;
  std::uint32_t hash = parsed.Seed;
  for (char c : name) hash = (hash ^ Folded(static_cast<unsigned char>(c))) * 16777619u;
  hash ^= hash >> 15;
  hash *= 0x2C1B3C6Du;
  hash ^= hash >> 12;
  const std::size_t mask = slots.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask)
    if (slots[i] == 0 || SameName(parsed.Entries[slots[i] - 1].Name, name, rule)) return i;
}

}  // namespace

bool SameName(std::string_view a, std::string_view b, NameRule rule) {
  if (rule == NameRule::Exact) return a == b;
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return Folded(static_cast<unsigned char>(x)) == Folded(static_cast<unsigned char>(y));
         });
}

void Parse(std::string_view bytes, NameRule rule, Parsed& parsed, LineReport report) {
  auto tell = [&](LineOutcome outcome) {
    if (report.Tell) report.Tell(report.Context, outcome);
  };
  // A line that gives a name is 67 bytes long at least: twice as many
  // slots as such lines keep every probe short.
  std::size_t slots = 2;
  while (slots < 2 * (bytes.size() / 67 + 1)) slots *= 2;
  parsed.Slots.assign(slots, 0);
  parsed.Seed = 2166136261u ^ static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(parsed.Slots.data()) >> 4);
  std::size_t lineNumber = 0;
  for (std::size_t start = 0; start < bytes.size();) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line(bytes.data() + start, end - start);
    start = end + 1;
    ++lineNumber;
    // A CR before the line feed is the line end of a file written on
    // Windows; a CR in a name is always escaped by sha256sum.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      tell(LineOutcome::Blank);
      continue;
    }
    const bool escaped = line.front() == '\\';
    if (escaped) line.remove_prefix(1);
    std::string name;
    std::array<std::byte, 32> digest;
    if (line.size() < 66 || !ReadDigest(line, digest) || line[64] != ' ' || (line[65] != ' ' && line[65] != '*') ||
        !Unescape(line, 66, escaped, name)) {
      tell(LineOutcome::Malformed);
      if (parsed.MalformedLine == 0) parsed.MalformedLine = lineNumber;
      continue;
    }
    std::uint32_t& slot = parsed.Slots[SlotOf(parsed, name, rule)];
    if (slot == 0) {
      parsed.Entries.push_back({std::move(name), digest, lineNumber, false});
      slot = static_cast<std::uint32_t>(parsed.Entries.size());
      tell(LineOutcome::Entry);
      continue;
    }
    Entry* known = &parsed.Entries[slot - 1];
    if (known->Digest == digest) {
      tell(LineOutcome::Repeated);
    } else {
      known->Conflicting = true;
      tell(LineOutcome::Conflict);
    }
  }
}

std::vector<LineOutcome> LineOutcomes(std::string_view bytes, NameRule rule) {
  std::vector<LineOutcome> outcomes;
  Parsed parsed;
  Parse(bytes, rule, parsed, {[](void* lines, LineOutcome outcome) {
                                static_cast<std::vector<LineOutcome>*>(lines)->push_back(outcome);
                              },
                              &outcomes});
  return outcomes;
}

const Entry* Find(const Parsed& parsed, std::string_view name, NameRule rule) {
  if (parsed.Slots.empty()) return nullptr;
  const std::uint32_t slot = parsed.Slots[SlotOf(parsed, name, rule)];
  return slot ? &parsed.Entries[slot - 1] : nullptr;
}

}  // namespace checksums
