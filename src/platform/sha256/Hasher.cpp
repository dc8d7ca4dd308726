// SHA-256's message padding and length around the chosen compression
// function, and the choice itself.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/sha256/Sha256.h"

namespace platform::sha256 {

namespace {

// Hashes a message that arrives in pieces of any size. Update compresses whole blocks and keeps
// the rest in Block; Final pads that rest, compresses it and writes State out as the digest.
// Between calls Buffered stays below 64, so Final has room for its first padding byte.
constexpr std::uint32_t InitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

void StoreBigEndian(std::byte* out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) out[i] = static_cast<std::byte>(value & 0xFF);
}

}  // namespace

Compressor Chosen() {
  static const Compressor chosen = [] {
    const char* forced = std::getenv("SELFBUILD_SHA256");
    const Compressor fast = Accelerated();
    if (forced != nullptr && std::string_view(forced) == "portable") return &CompressPortable;
    return fast != nullptr ? fast : &CompressPortable;
  }();
  return chosen;
}

const char* NameOf(Compressor compressor) {
  // Where Accelerated() is nullptr, a null compressor would equal it, hence the first test.
  return compressor != nullptr && compressor == Accelerated() ? AcceleratedName() : "portable";
}

Hasher::Hasher(Compressor compressor) : Compress(compressor) { Start(); }

void Hasher::Start() {
  std::memcpy(State, InitialState, sizeof State);
  Length = 0;
  Buffered = 0;
}

void Hasher::Update(std::span<const std::byte> bytes) {
  const std::byte* data = bytes.data();
  std::size_t left = bytes.size();
  Length += left;
  // Blocks must be compressed in message order, so a partial one is filled first. With 60 bytes
  // held and 10 added, step is 4 and 6 bytes remain for the code below.
  if (Buffered > 0) {
    const std::size_t step = std::min(left, Block.size() - Buffered);
    std::memcpy(Block.data() + Buffered, data, step);
    Buffered += step;
    data += step;
    left -= step;
    // Going on with a block still short would set Buffered to 0 and lose its bytes.
    if (Buffered < Block.size()) return;
    Compress(State, Block.data(), 1);
    Buffered = 0;
  }
  // Whole blocks straight from the caller's bytes, in one call.
  if (const std::size_t blocks = left / Block.size(); blocks > 0) {
    Compress(State, data, blocks);
    data += blocks * Block.size();
    left -= blocks * Block.size();
  }
  if (left > 0) std::memcpy(Block.data(), data, left);
  Buffered = left;
}

Hasher::Digest Hasher::Final() {
  // A 1 bit, zeros up to 8 bytes short of a block's end, the length in bits.
  const std::uint64_t bits = Length * 8;
  Block[Buffered++] = std::byte{0x80};
  // The length needs the last 8 bytes. With 55 bytes held, the marker makes 56 and one block is
  // enough; with 56 it makes 57, so the length goes into a second block.
  if (Buffered > Block.size() - 8) {
    std::memset(Block.data() + Buffered, 0, Block.size() - Buffered);
    Compress(State, Block.data(), 1);
    Buffered = 0;
  }
  std::memset(Block.data() + Buffered, 0, Block.size() - 8 - Buffered);
  StoreBigEndian(Block.data() + Block.size() - 8, bits, 8);
  Compress(State, Block.data(), 1);

  Digest digest;
  for (int i = 0; i < 8; ++i) StoreBigEndian(digest.data() + 4 * i, State[i], 4);
  Start();
  return digest;
}

}  // namespace platform::sha256
