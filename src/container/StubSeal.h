// The stub learns where its header starts from a slot in its own image: a
// marker followed by a 32-bit little-endian length. The build writes the
// stub's final file length into the slot after linking, so the header offset
// is a constant of the built stub, read with no search at run time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/Platform.h"

inline constexpr std::size_t StubSealMarkerSize = 16;

// A sealed stub is at most this long: the maker refuses longer ones, and a
// self-build file's seal is looked for only this far, so that every set
// the maker writes is found again.
inline constexpr std::int64_t MaxSealedStubLength = 4 * 1024 * 1024;

// Where the slot's length field lies in a stub image, if the image holds
// exactly one marker; nothing when it holds none or several.
std::optional<std::size_t> FindStubSealLength(std::span<const std::byte> image);

// Counts the markers in a file read chunk by chunk of any size, a marker
// across two chunks included, and remembers where the first one's length
// field lies, so a file is scanned without being held in memory whole.
class StubSealScanner {
 public:
  void Feed(std::span<const std::byte> chunk);
  std::size_t MarkerCount() const { return markers; }
  // The file offset of the length field behind the first marker.
  std::optional<std::uint64_t> FirstLengthAt() const { return firstLengthAt; }

 private:
  void Found(std::uint64_t markerAt);

  std::array<std::byte, StubSealMarkerSize - 1> tail{};  // the last bytes fed
  std::size_t tailSize = 0;
  std::uint64_t fed = 0;  // bytes fed so far
  std::size_t markers = 0;
  std::optional<std::uint64_t> firstLengthAt;
};

// The stub length sealed into the stub at the start of file (length bytes
// long), read from the first marker within MaxSealedStubLength. The seal
// counts only where it lies inside the stub it describes: before the
// length it gives, and, for a Windows program, inside the image its PE
// headers give (imageEnd), so that a sealed stub carried as data behind a
// program of another build is never taken for that program's seal.
std::optional<std::int64_t> SealedStubLength(platform::File& file, std::int64_t length,
                                             std::optional<std::int64_t> imageEnd);

// The length in the seal's field at lengthAt (FirstLengthAt of a scan), or
// nothing where the file ends before the field does.
std::optional<std::uint32_t> ReadStubSeal(platform::File& file, std::uint64_t lengthAt);

std::uint32_t ReadLittleEndian32(std::span<const std::byte> bytes, std::size_t offset);
void WriteLittleEndian32(std::span<std::byte> bytes, std::size_t offset, std::uint32_t value);

// The marker's bytes. Kept out of the stub's own code: the stub holds only
// the slot (see StubLength.cpp), so the marker occurs in it once.
std::span<const std::byte, StubSealMarkerSize> StubSealMarker();
