// The program's own SHA-256: a compression function for every processor
// (Portable.cpp), one on the processor's SHA instructions where the build
// has one for it and the processor has them, chosen at run time, and the
// message padding around them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace platform::sha256 {

// Runs the compression function over `count` 64-byte blocks.
using Compressor = void (*)(std::uint32_t state[8], const std::byte* blocks, std::size_t count);

void CompressPortable(std::uint32_t state[8], const std::byte* blocks, std::size_t count);

// The compression function on the processor's SHA instructions, or nullptr
// where this processor lacks them or the build has none for it.
Compressor Accelerated();
// The name of the instructions Accelerated() uses, built for this processor
// family ("none" where there are none).
const char* AcceleratedName();

// What every hash uses: Accelerated() where there is one, unless the
// environment variable SELFBUILD_SHA256 is "portable" (to compare the two
// paths on one machine); CompressPortable otherwise. Decided once.
Compressor Chosen();

// "sha-ni", "armv8-sha2" or "portable": what a compressor is, for
// benchmarks and test messages.
const char* NameOf(Compressor compressor);

// The message padding and length, blocks handed to the compressor as they
// fill. Never fails.
class Hasher {
 public:
  static constexpr std::size_t DigestSize = 32;
  using Digest = std::array<std::byte, DigestSize>;

  explicit Hasher(Compressor compressor = Chosen());

  void Update(std::span<const std::byte> bytes);
  // The digest of everything added since construction or the last Final;
  // the hash then starts over with an empty message.
  Digest Final();

 private:
  void Start();

  Compressor Compress;
  std::uint32_t State[8];
  std::uint64_t Length = 0;  // bytes added
  std::array<std::byte, 64> Block{};
  std::size_t Buffered = 0;  // bytes of Block in use
};

}  // namespace platform::sha256
