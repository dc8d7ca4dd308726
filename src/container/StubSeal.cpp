// Finding and filling the stub's length slot.
#include "container/StubSeal.h"

#include <algorithm>
#include <array>

namespace {
// The marker's hex text in an object of its own that is volatile, so that
// its digits are read at run time: folded at compile time, the marker would
// stand whole in this object code, and a program that links it (the Linux
// stub, for its command-line options) would carry the marker twice.
struct HexText {
  char Digits[2 * StubSealMarkerSize];
};
constexpr HexText MarkerHexText() {
  HexText text{};
  for (std::size_t i = 0; i < StubSealMarkerHex.size(); ++i) text.Digits[i] = StubSealMarkerHex[i];
  return text;
}
const volatile HexText MarkerHex = MarkerHexText();
}  // namespace

std::span<const std::byte, StubSealMarkerSize> StubSealMarker() {
  static const auto marker = [] {
    std::array<std::byte, StubSealMarkerSize> m{};
    for (std::size_t i = 0; i < m.size(); ++i)
      m[i] = static_cast<std::byte>(HexDigitValue(MarkerHex.Digits[2 * i]) * 16 +
                                    HexDigitValue(MarkerHex.Digits[2 * i + 1]));
    return m;
  }();
  return std::span<const std::byte, StubSealMarkerSize>(marker);
}

void StubSealScanner::Found(std::uint64_t markerAt) {
  if (markers++ == 0) firstLengthAt = markerAt + StubSealMarkerSize;
}

void StubSealScanner::Feed(std::span<const std::byte> chunk) {
  const auto marker = StubSealMarker();
  // Markers that begin in the tail of what came before and end in this chunk.
  std::array<std::byte, 2 * (StubSealMarkerSize - 1)> seam{};
  const std::size_t head = std::min(chunk.size(), StubSealMarkerSize - 1);
  std::copy_n(tail.begin(), tailSize, seam.begin());
  std::copy_n(chunk.begin(), head, seam.begin() + static_cast<std::ptrdiff_t>(tailSize));
  const auto seamEnd = seam.begin() + static_cast<std::ptrdiff_t>(tailSize + head);
  for (auto it = std::search(seam.begin(), seamEnd, marker.begin(), marker.end());
       it != seamEnd && it < seam.begin() + static_cast<std::ptrdiff_t>(tailSize);
       it = std::search(it + 1, seamEnd, marker.begin(), marker.end()))
    Found(fed - tailSize + static_cast<std::uint64_t>(it - seam.begin()));
  // Markers inside this chunk.
  for (auto it = std::search(chunk.begin(), chunk.end(), marker.begin(), marker.end()); it != chunk.end();
       it = std::search(it + 1, chunk.end(), marker.begin(), marker.end()))
    Found(fed + static_cast<std::uint64_t>(it - chunk.begin()));
  // Keep the last bytes of tail and chunk together for the next seam.
  const std::size_t keep = std::min(tail.size(), tailSize + chunk.size());
  std::array<std::byte, 2 * (StubSealMarkerSize - 1)> joined{};
  std::copy_n(tail.begin(), tailSize, joined.begin());
  const std::size_t fromChunk = std::min(chunk.size(), tail.size());
  std::copy_n(chunk.end() - static_cast<std::ptrdiff_t>(fromChunk), fromChunk,
              joined.begin() + static_cast<std::ptrdiff_t>(tailSize));
  std::copy_n(joined.begin() + static_cast<std::ptrdiff_t>(tailSize + fromChunk - keep), keep, tail.begin());
  tailSize = keep;
  fed += chunk.size();
}

std::uint32_t ReadLittleEndian32(std::span<const std::byte> bytes, std::size_t offset) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v |= std::to_integer<std::uint32_t>(bytes[offset + i]) << (8 * i);
  return v;
}

void WriteLittleEndian32(std::span<std::byte> bytes, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::byte>(value >> (8 * i));
}

StubSealReading ReadStubSeal(platform::File& file, std::int64_t length, SealScan scan, std::error_code& ec) {
  StubSealReading reading;
  ec.clear();
  if ((ec = file.Seek(0))) return reading;
  const std::int64_t limit = std::clamp<std::int64_t>(length, 0, MaxSealedStubLength);
  StubSealScanner scanner;
  std::array<std::byte, 64 * 1024> chunk;
  for (std::int64_t scanned = 0; scanned < limit;) {
    if (scan == SealScan::FirstMarker && scanner.FirstLengthAt()) break;
    const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(limit - scanned, chunk.size()));
    const std::size_t got = file.Read(chunk.data(), wanted, ec);
    if (ec || got == 0) break;
    scanner.Feed(std::span(chunk.data(), got));
    scanned += static_cast<std::int64_t>(got);
  }
  reading.Markers = scanner.MarkerCount();
  if (!scanner.FirstLengthAt()) return reading;
  reading.LengthAt = static_cast<std::int64_t>(*scanner.FirstLengthAt());
  if (ec || *reading.LengthAt + 4 > limit) return reading;
  std::array<std::byte, 4> field;
  if ((ec = file.Seek(*reading.LengthAt))) return reading;
  if (file.Read(field.data(), field.size(), ec) == field.size()) reading.Length = ReadLittleEndian32(field, 0);
  return reading;
}

std::optional<std::int64_t> SealedStubLength(platform::File& file, std::int64_t length,
                                             std::optional<std::int64_t> imageEnd) {
  std::error_code ec;
  const StubSealReading seal = ReadStubSeal(file, length, SealScan::FirstMarker, ec);
  if (ec || !seal.Length || (imageEnd && *seal.LengthAt + 4 > *imageEnd)) return std::nullopt;
  const std::uint32_t value = *seal.Length;
  if (value > 2'147'483'647u || *seal.LengthAt + 4 > value) return std::nullopt;
  return value;
}
