// The layout of a self-build file: the stub, the 445-byte header record behind
// it, then the first piece up to the end of the file. Piece files lie beside it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

inline constexpr std::int32_t HeaderSize = 445;

// A length-prefixed string of single-byte characters with a fixed capacity:
// one length byte, then Capacity character bytes. Bytes behind the counted
// characters mean nothing; a length byte above the capacity counts as the
// capacity, so a string never reaches into the next field.
template <std::size_t Capacity>
struct ShortString {
  static_assert(Capacity >= 1 && Capacity <= 255);
  std::uint8_t Length;
  char Chars[Capacity];

  std::string_view View() const { return {Chars, std::min<std::size_t>(Length, Capacity)}; }
  bool Empty() const { return Length == 0; }
  // Stores text, cut at the capacity; the bytes behind it are left as they were.
  void Assign(std::string_view text) {
    const std::size_t n = std::min(text.size(), Capacity);
    Length = static_cast<std::uint8_t>(n);
    if (n != 0) std::memcpy(Chars, text.data(), n);
  }
  static constexpr std::size_t Size = Capacity + 1;
};

// The header as it lies in the file, byte for byte, so that one read fills it.
// Every member is made of bytes: there is no padding and no alignment.
struct SelfBuildHeader {
  ShortString<50> Title;
  ShortString<255> Info;
  ShortString<50> FileName;
  ShortString<80> TargetDir;
  std::uint8_t TotalSizeBytes[4];  // signed 32-bit, little-endian
  std::uint8_t AutoBuild;          // 0 is false, anything else true
  std::uint8_t DeleteAfterBuild;   // 0 is false, anything else true

  std::int32_t TotalSize() const {
    const std::uint32_t v = std::uint32_t{TotalSizeBytes[0]} | std::uint32_t{TotalSizeBytes[1]} << 8 |
                            std::uint32_t{TotalSizeBytes[2]} << 16 | std::uint32_t{TotalSizeBytes[3]} << 24;
    return static_cast<std::int32_t>(v);
  }
  void SetTotalSize(std::int32_t size) {
    const auto v = static_cast<std::uint32_t>(size);
    for (int i = 0; i < 4; ++i) TotalSizeBytes[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
};

static_assert(sizeof(SelfBuildHeader) == HeaderSize);
static_assert(alignof(SelfBuildHeader) == 1);
static_assert(offsetof(SelfBuildHeader, Info) == 51);
static_assert(offsetof(SelfBuildHeader, FileName) == 307);
static_assert(offsetof(SelfBuildHeader, TargetDir) == 358);
static_assert(offsetof(SelfBuildHeader, TotalSizeBytes) == 439);
static_assert(offsetof(SelfBuildHeader, AutoBuild) == 443);
static_assert(offsetof(SelfBuildHeader, DeleteAfterBuild) == 444);
