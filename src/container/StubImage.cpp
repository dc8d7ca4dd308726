// Reading a stub's kind and a Windows image's end from the PE headers.
#include "container/StubImage.h"

#include <algorithm>

#include "container/StubSeal.h"

namespace {

// Low byte first. There is no bounds check, so the caller must have shown that at + 1 lies inside
// bytes.
std::uint16_t Read16(std::span<const std::byte> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(bytes[at]) |
                                    std::to_integer<unsigned>(bytes[at + 1]) << 8);
}

// The offset of the "PE\0\0" signature, when head holds one where the DOS
// header points.
std::optional<std::size_t> PeSignatureAt(std::span<const std::byte> head) {
  // The size test comes first: with 0x40 bytes present, the four-byte read at 0x3C just fits.
  if (head.size() < 0x40 || head[0] != std::byte{'M'} || head[1] != std::byte{'Z'}) return std::nullopt;
  const std::uint32_t at = ReadLittleEndian32(head, 0x3C);
  // at > head.size() has to be ruled out before the unsigned subtraction, which would wrap. The 24
  // bytes are the signature and the 20-byte COFF header, so callers may read any COFF field
  // without a further check.
  if (at < 0x40 || at > head.size() || head.size() - at < 24) return std::nullopt;
  if (head[at] != std::byte{'P'} || head[at + 1] != std::byte{'E'} || head[at + 2] != std::byte{0} ||
      head[at + 3] != std::byte{0})
    return std::nullopt;
  return at;
}

}  // namespace

StubKind StubKindOf(std::span<const std::byte> head) {
  if (head.size() >= 4 && head[0] == std::byte{0x7F} && head[1] == std::byte{'E'} && head[2] == std::byte{'L'} &&
      head[3] == std::byte{'F'})
    return StubKind::Linux;
  const auto pe = PeSignatureAt(head);
  if (!pe) return StubKind::Unknown;
  switch (Read16(head, *pe + 4)) {  // the COFF header's machine
    case 0x014C: return StubKind::Windows32;
    case 0x8664: return StubKind::Windows64;
    // A PE file for any other machine still counts as a Windows program; Unknown is left for heads
    // with neither signature.
    default: return StubKind::WindowsOther;
  }
}

std::string_view StubKindName(StubKind kind) {
  switch (kind) {
    case StubKind::Linux: return "Linux (ELF)";
    case StubKind::Windows32: return "Windows 32-bit (PE32, i386)";
    case StubKind::Windows64: return "Windows 64-bit (PE32+, x86-64)";
    case StubKind::WindowsOther: return "Windows (PE, other machine)";
    case StubKind::Unknown: break;
  }
  return "unknown";
}

std::optional<std::int64_t> PeImageEnd(std::span<const std::byte> head) {
  const auto pe = PeSignatureAt(head);
  if (!pe) return std::nullopt;
  const std::size_t coff = *pe + 4;
  const std::uint16_t sections = Read16(head, coff + 2);
  const std::uint16_t optionalSize = Read16(head, coff + 16);
  // With the signature at 0x80 and an optional header of 0xF0 bytes, coff is 0x84 and the section
  // table starts at 0x188.
  const std::size_t table = coff + 20 + optionalSize;
  constexpr std::size_t SectionEntry = 40;
  // Dividing the room left by the entry size shows that every entry read below lies in head; a
  // table cut off by the end of head gives no result.
  if (sections == 0 || sections > 96 || table > head.size() || (head.size() - table) / SectionEntry < sections)
    return std::nullopt;
  std::int64_t end = 0;
  for (std::size_t i = 0; i < sections; ++i) {
    const std::size_t entry = table + i * SectionEntry;
    const std::uint32_t rawSize = ReadLittleEndian32(head, entry + 16);
    const std::uint32_t rawAt = ReadLittleEndian32(head, entry + 20);
    if (rawSize == 0) continue;  // uninitialised data takes no room in the file
    // Sections need not be listed in file order, so the furthest end wins. The sum is 64-bit
    // because two 32-bit fields can exceed 32 bits.
    end = std::max(end, std::int64_t{rawAt} + rawSize);
  }
  if (end == 0) return std::nullopt;
  return end;
}

std::optional<CertificateTable> PeCertificateTable(std::span<const std::byte> head) {
  const auto pe = PeSignatureAt(head);
  if (!pe) return std::nullopt;
  const std::size_t optional = *pe + 24;
  const std::size_t optionalSize = Read16(head, *pe + 20);
  // PeSignatureAt left at least 24 bytes behind the signature, so this subtraction cannot wrap.
  if (optionalSize < 2 || head.size() - optional < optionalSize) return std::nullopt;
  // The data directories follow the optional header's fixed part, which is
  // longer in a 64-bit program; the security entry is the fifth.
  const std::uint16_t magic = Read16(head, optional);
  const std::size_t directories = magic == 0x20B ? 112 : magic == 0x10B ? 96 : 0;
  constexpr std::size_t Security = 4;
  // The directory count sits in the four bytes before the first directory. A 64-bit header needs
  // 112 + 5 * 8 = 152 bytes, and a count of 4 ends just short of the security entry.
  if (directories == 0 || optionalSize < directories + (Security + 1) * 8 ||
      ReadLittleEndian32(head, optional + directories - 4) <= Security)
    return std::nullopt;
  const std::size_t entry = optional + directories + Security * 8;
  const CertificateTable table{ReadLittleEndian32(head, entry), ReadLittleEndian32(head, entry + 4)};
  if (table.Offset == 0 && table.Size == 0) return std::nullopt;
  return table;
}

std::optional<std::int64_t> SelfBuildDataEnd(platform::File& file, std::int64_t fileLength,
                                             std::int64_t firstPieceOffset, std::int64_t total,
                                             std::error_code& ec) {
  // The PE headers of every stub lie well within the first 4 KiB.
  std::byte head[4096];
  if ((ec = file.Seek(0))) return std::nullopt;
  const std::size_t got = file.Read(head, static_cast<std::size_t>(std::min<std::int64_t>(fileLength, sizeof head)), ec);
  if (ec) return std::nullopt;
  const auto table = PeCertificateTable(std::span(head, got));
  // An ELF stub takes this way out too, having no PE signature.
  if (!table) return fileLength;
  const std::int64_t start = table->Offset;
  if (start < firstPieceOffset || start + table->Size != fileLength) return std::nullopt;
  // With the piece at 1000, a total of 21 and a table at 1024, padding is 3 and the data ends at
  // 1021. When further pieces hold much of the total, padding is negative and the table's start is
  // the end.
  const std::int64_t padding = start - firstPieceOffset - total;
  if (start % 8 != 0 || total < 0 || padding < 1 || padding > 7) return start;
  std::byte tail[8];
  if ((ec = file.Seek(start - padding))) return std::nullopt;
  if (file.Read(tail, static_cast<std::size_t>(padding), ec) != static_cast<std::size_t>(padding))
    return ec ? std::nullopt : std::optional<std::int64_t>(start);
  for (std::int64_t i = 0; i < padding; ++i)
    if (tail[i] != std::byte{0}) return start;
  return start - padding;
}

bool HeaderTextsFit(const SelfBuildHeader& header) {
  // Size is the capacity plus one, so a Title length of 50 fits and 51 does not. The raw Length is
  // tested because View() would clip it and hide the excess.
  auto fits = [](const auto& text) { return std::size_t{text.Length} < text.Size; };
  return fits(header.Title) && fits(header.Info) && fits(header.FileName) && fits(header.TargetDir);
}

bool IsPlausibleHeader(const SelfBuildHeader& header) {
  return HeaderTextsFit(header) && header.FileName.Length > 0 && header.TotalSize() >= 0;
}
