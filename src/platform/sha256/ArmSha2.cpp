// SHA-256's compression function on the ARMv8 SHA-2 instructions, used
// where the kernel reports them (HWCAP_SHA2). Only this function is compiled
// for them, so the program still runs on processors without them.
#include <arm_neon.h>
#include <asm/hwcap.h>
#include <sys/auxv.h>

#include <utility>

#include "platform/sha256/Sha256.h"

namespace platform::sha256 {

namespace {

// "+crypto" (SHA-2 and AES): what GCC 12's arm_neon.h asks for its SHA-2
// intrinsics; the processor check below is for SHA-2 alone. (Clang before
// 16 declares them only when the whole file is built for SHA-2: this file
// is for GCC, Debian's aarch64 cross compiler.)
#define SELFBUILD_SHA2 __attribute__((target("+crypto")))

// Four rounds: sha256h and sha256h2 advance ABCD and EFGH together on the
// group's words with their constants added. For the first twelve groups
// the schedule then turns the group's words into those four groups on.
// G counts groups, 0 to 15; w[G % 4] holds the group's words.
template <int G>
SELFBUILD_SHA2 inline __attribute__((always_inline)) void Group(uint32x4_t& abcd, uint32x4_t& efgh,
                                                                uint32x4_t (&w)[4]) {
  uint32x4_t& cur = w[G % 4];
  const uint32x4_t wk = vaddq_u32(cur, vld1q_u32(K + 4 * G));
  if constexpr (G < 12)
    cur = vsha256su1q_u32(vsha256su0q_u32(cur, w[(G + 1) % 4]), w[(G + 2) % 4], w[(G + 3) % 4]);
  const uint32x4_t abcdBefore = abcd;
  abcd = vsha256hq_u32(abcd, efgh, wk);
  efgh = vsha256h2q_u32(efgh, abcdBefore, wk);
}

template <int... G>
SELFBUILD_SHA2 inline __attribute__((always_inline)) void Groups(uint32x4_t& abcd, uint32x4_t& efgh,
                                                                 uint32x4_t (&w)[4], std::integer_sequence<int, G...>) {
  (Group<G>(abcd, efgh, w), ...);
}

SELFBUILD_SHA2 void CompressArmSha2(std::uint32_t state[8], const std::byte* blocks, std::size_t count) {
  uint32x4_t abcd = vld1q_u32(state);
  uint32x4_t efgh = vld1q_u32(state + 4);
  for (; count > 0; --count, blocks += 64) {
    const uint32x4_t abcdBefore = abcd, efghBefore = efgh;
    uint32x4_t w[4];
    // The message words are big-endian.
    for (int i = 0; i < 4; ++i)
      w[i] = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(reinterpret_cast<const std::uint8_t*>(blocks) + 16 * i)));
    Groups(abcd, efgh, w, std::make_integer_sequence<int, 16>{});
    abcd = vaddq_u32(abcd, abcdBefore);
    efgh = vaddq_u32(efgh, efghBefore);
  }
  vst1q_u32(state, abcd);
  vst1q_u32(state + 4, efgh);
}

}  // namespace

Compressor Accelerated() {
  static const Compressor fast = (::getauxval(AT_HWCAP) & HWCAP_SHA2) != 0 ? &CompressArmSha2 : nullptr;
  return fast;
}

const char* AcceleratedName() { return "armv8-sha2"; }

}  // namespace platform::sha256
