// SHA-256's compression function in plain C++, for processors without SHA
// instructions: 16 rounds written out at a time, the message schedule kept
// in a ring of 16 words, the working variables renamed instead of moved.
#include <bit>

#include "platform/sha256/Sha256.h"

namespace platform::sha256 {

namespace {

inline std::uint32_t LoadBigEndian(const std::byte* p) {
  return std::to_integer<std::uint32_t>(p[0]) << 24 | std::to_integer<std::uint32_t>(p[1]) << 16 |
         std::to_integer<std::uint32_t>(p[2]) << 8 | std::to_integer<std::uint32_t>(p[3]);
}

// One round: h and d are the two variables a round changes; the caller
// passes the eight in rotated order instead of shifting them. Maj(a, b, c)
// is b ^ ((a ^ b) & (b ^ c)), and this round's b ^ c is the last round's
// a ^ b: bc carries it over.
[[gnu::always_inline]] inline void Round(std::uint32_t a, std::uint32_t b, std::uint32_t& d, std::uint32_t e,
                                         std::uint32_t f, std::uint32_t g, std::uint32_t& h, std::uint32_t& bc,
                                         std::uint32_t kw) {
  h += (std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25)) + (g ^ (e & (f ^ g))) + kw;
  d += h;
  const std::uint32_t ab = a ^ b;
  h += (std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22)) + (b ^ (ab & bc));
  bc = ab;
}

// The schedule's next word, in place of the one 16 back.
[[gnu::always_inline]] inline std::uint32_t Next(std::uint32_t* w, int j) {
  const std::uint32_t w15 = w[(j + 1) & 15], w2 = w[(j + 14) & 15];
  w[j] += (std::rotr(w2, 17) ^ std::rotr(w2, 19) ^ (w2 >> 10)) + w[(j + 9) & 15] +
          (std::rotr(w15, 7) ^ std::rotr(w15, 18) ^ (w15 >> 3));
  return w[j];
}

// Sixteen rounds from K[base]; the first sixteen take the words as loaded.
template <bool Schedule>
[[gnu::always_inline]] inline void Sixteen(std::uint32_t (&v)[8], std::uint32_t& bc, std::uint32_t* w,
                                           const std::uint32_t* k) {
  std::uint32_t &a = v[0], &b = v[1], &c = v[2], &d = v[3], &e = v[4], &f = v[5], &g = v[6], &h = v[7];
  auto word = [w](int j) { return Schedule ? Next(w, j) : w[j]; };
  Round(a, b, d, e, f, g, h, bc, k[0] + word(0));
  Round(h, a, c, d, e, f, g, bc, k[1] + word(1));
  Round(g, h, b, c, d, e, f, bc, k[2] + word(2));
  Round(f, g, a, b, c, d, e, bc, k[3] + word(3));
  Round(e, f, h, a, b, c, d, bc, k[4] + word(4));
  Round(d, e, g, h, a, b, c, bc, k[5] + word(5));
  Round(c, d, f, g, h, a, b, bc, k[6] + word(6));
  Round(b, c, e, f, g, h, a, bc, k[7] + word(7));
  Round(a, b, d, e, f, g, h, bc, k[8] + word(8));
  Round(h, a, c, d, e, f, g, bc, k[9] + word(9));
  Round(g, h, b, c, d, e, f, bc, k[10] + word(10));
  Round(f, g, a, b, c, d, e, bc, k[11] + word(11));
  Round(e, f, h, a, b, c, d, bc, k[12] + word(12));
  Round(d, e, g, h, a, b, c, bc, k[13] + word(13));
  Round(c, d, f, g, h, a, b, bc, k[14] + word(14));
  Round(b, c, e, f, g, h, a, bc, k[15] + word(15));
}

}  // namespace

void CompressPortable(std::uint32_t state[8], const std::byte* blocks, std::size_t count) {
  for (; count > 0; --count, blocks += 64) {
    std::uint32_t w[16];
    for (int j = 0; j < 16; ++j) w[j] = LoadBigEndian(blocks + 4 * j);
    std::uint32_t v[8];
    for (int i = 0; i < 8; ++i) v[i] = state[i];
    std::uint32_t bc = v[1] ^ v[2];
    Sixteen<false>(v, bc, w, K);
    Sixteen<true>(v, bc, w, K + 16);
    Sixteen<true>(v, bc, w, K + 32);
    Sixteen<true>(v, bc, w, K + 48);
    for (int i = 0; i < 8; ++i) state[i] += v[i];
  }
}

}  // namespace platform::sha256
