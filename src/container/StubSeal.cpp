// Finding and filling the stub's length slot.
#include "container/StubSeal.h"

#include <algorithm>
#include <array>

namespace {
// The second half is kept reversed, so that this file's own object code
// never carries the whole marker, wherever the linker places the halves.
constexpr std::array<char, 8> FirstHalf{'K', 'o', 'r', 'v', 'a', 'n', 'e', '-'};
constexpr std::array<char, 8> SecondHalfReversed{'\x01', 'n', 'e', 'L', 'b', 'u', 't', 'S'};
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

std::uint32_t ReadLittleEndian32(std::span<const std::byte> bytes, std::size_t offset) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v |= std::to_integer<std::uint32_t>(bytes[offset + i]) << (8 * i);
  return v;
}

void WriteLittleEndian32(std::span<std::byte> bytes, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::byte>(value >> (8 * i));
}
