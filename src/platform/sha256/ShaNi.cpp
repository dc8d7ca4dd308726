// SHA-256's compression function on the x86 SHA extensions (with SSSE3 and
// SSE4.1 for the byte order and the state's layout), used where cpuid
// reports them. Only these functions are compiled for those instructions,
// so the program still runs on processors without them.
#include <cpuid.h>
#include <immintrin.h>

#include <utility>

#include "platform/sha256/Sha256.h"

namespace platform::sha256 {

namespace {

#define SELFBUILD_SHA_NI __attribute__((target("sha,sse4.1,ssse3"), always_inline)) inline

// Four rounds: sha256rnds2 does two, on the low half of the words with
// their constants added; the high half is moved down for the next two.
// Then the schedule: `next` (the words four groups on) gets its second
// half from the words just used, the group after it its first half.
// G counts groups of four rounds, 0 to 15; w[G % 4] holds the group's words.
template <int G>
SELFBUILD_SHA_NI void Group(__m128i& abef, __m128i& cdgh, __m128i (&w)[4]) {
  __m128i& cur = w[G % 4];
  __m128i& prev = w[(G + 3) % 4];
  __m128i& next = w[(G + 1) % 4];
  __m128i msg = _mm_add_epi32(cur, _mm_load_si128(reinterpret_cast<const __m128i*>(K + 4 * G)));
  cdgh = _mm_sha256rnds2_epu32(cdgh, abef, msg);
  if constexpr (G >= 3 && G <= 14) {
    next = _mm_add_epi32(next, _mm_alignr_epi8(cur, prev, 4));
    next = _mm_sha256msg2_epu32(next, cur);
  }
  msg = _mm_shuffle_epi32(msg, 0x0E);
  abef = _mm_sha256rnds2_epu32(abef, cdgh, msg);
  if constexpr (G >= 1 && G <= 12) prev = _mm_sha256msg1_epu32(prev, cur);
}

template <int... G>
SELFBUILD_SHA_NI void Groups(__m128i& abef, __m128i& cdgh, __m128i (&w)[4], std::integer_sequence<int, G...>) {
  (Group<G>(abef, cdgh, w), ...);
}

__attribute__((target("sha,sse4.1,ssse3"))) void CompressShaNi(std::uint32_t state[8], const std::byte* blocks,
                                                                   std::size_t count) {
  // The instructions keep the state as ABEF and CDGH, not ABCD and EFGH.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

  for (; count > 0; --count, blocks += 64) {
    const __m128i abefBefore = abef, cdghBefore = cdgh;
    __m128i w[4];
    for (int i = 0; i < 4; ++i)
      w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)), byteSwap);
    Groups(abef, cdgh, w, std::make_integer_sequence<int, 16>{});
    abef = _mm_add_epi32(abef, abefBefore);
    cdgh = _mm_add_epi32(cdgh, cdghBefore);
  }

  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  dcba = _mm_blend_epi16(feba, dchg, 0xF0);
  hgfe = _mm_alignr_epi8(dchg, feba, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), dcba);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), hgfe);
}

// cpuid leaf 1: ECX bit 9 SSSE3, bit 19 SSE4.1; leaf 7 subleaf 0: EBX bit 29 SHA.
bool HasShaExtensions() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool sse = (ecx & (1u << 9)) != 0 && (ecx & (1u << 19)) != 0;
  if (!sse || __get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  return (ebx & (1u << 29)) != 0;
}

}  // namespace

Compressor Accelerated() {
  static const Compressor fast = HasShaExtensions() ? &CompressShaNi : nullptr;
  return fast;
}

const char* AcceleratedName() { return "sha-ni"; }

}  // namespace platform::sha256
