// Finding and filling the stub's length slot.
#include "container/StubSeal.h"

#include <algorithm>
#include <array>

namespace {
// The second half is kept reversed, so that this file's own object code
// never carries the whole marker, wherever the linker places the halves.
// volatile: an optimiser would otherwise put the whole marker together as
// one constant, and a program that links this code (the Linux stub, for its
// command-line options) would carry it twice.
const volatile char FirstHalf[8] = {'K', 'o', 'r', 'v', 'a', 'n', 'e', '-'};
const volatile char SecondHalfReversed[8] = {'\x01', 'n', 'e', 'L', 'b', 'u', 't', 'S'};
}  // namespace

std::span<const std::byte, StubSealMarkerSize> StubSealMarker() {
  static const auto marker = [] {
    std::array<std::byte, StubSealMarkerSize> m{};
    for (std::size_t i = 0; i < 8; ++i) {
      m[i] = static_cast<std::byte>(FirstHalf[i]);
      m[8 + i] = static_cast<std::byte>(SecondHalfReversed[7 - i]);
    }
    return m;
  }();
  return std::span<const std::byte, StubSealMarkerSize>(marker);
}

std::optional<std::size_t> FindStubSealLength(std::span<const std::byte> image) {
  const auto marker = StubSealMarker();
  auto first = std::search(image.begin(), image.end(), marker.begin(), marker.end());
  if (first == image.end()) return std::nullopt;
  const auto offset = static_cast<std::size_t>(first - image.begin()) + StubSealMarkerSize;
  if (offset + 4 > image.size()) return std::nullopt;
  auto second = std::search(first + 1, image.end(), marker.begin(), marker.end());
  if (second != image.end()) return std::nullopt;
  return offset;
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

std::optional<std::int64_t> SealedStubLength(platform::File& file, std::int64_t length,
                                             std::optional<std::int64_t> imageEnd) {
  if (file.Seek(0)) return std::nullopt;
  StubSealScanner scanner;
  std::array<std::byte, 64 * 1024> chunk;
  std::error_code ec;
  for (std::int64_t start = 0; start < std::min(length, MaxSealedStubLength) && !scanner.FirstLengthAt();
       start += static_cast<std::int64_t>(chunk.size())) {
    const std::size_t got = file.Read(chunk.data(), chunk.size(), ec);
    if (ec || got == 0) return std::nullopt;
    scanner.Feed(std::span(chunk.data(), got));
  }
  const std::optional<std::uint64_t> lengthAt = scanner.FirstLengthAt();
  if (!lengthAt || *lengthAt + 4 > static_cast<std::uint64_t>(MaxSealedStubLength) ||
      (imageEnd && *lengthAt + 4 > static_cast<std::uint64_t>(*imageEnd)))
    return std::nullopt;
  const std::optional<std::uint32_t> value = ReadStubSeal(file, *lengthAt);
  if (!value || *value > 2'147'483'647u || *lengthAt + 4 > *value) return std::nullopt;
  return *value;
}

std::optional<std::uint32_t> ReadStubSeal(platform::File& file, std::uint64_t lengthAt) {
  std::array<std::byte, 4> field;
  std::error_code ec;
  if (file.Seek(static_cast<std::int64_t>(lengthAt)) || file.Read(field.data(), 4, ec) != 4 || ec)
    return std::nullopt;
  return ReadLittleEndian32(field, 0);
}
