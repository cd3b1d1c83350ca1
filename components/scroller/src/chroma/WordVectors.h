// Four 32-bit words in one vector register, on the processors that have
// them without being asked: SSE2 on x86-64, NEON on the device's ARM cores
// (32 and 64 bits). Elsewhere VEMTO_SCROLLER_WORD_VECTORS is 0 and the
// pictures are turned by plain loops only. Both sets below do the same four
// things, so the loops over them are written once.
#ifndef VEMTO_SCROLLER_WORDVECTORS_H
#define VEMTO_SCROLLER_WORDVECTORS_H

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#define VEMTO_SCROLLER_WORD_VECTORS 1
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#define VEMTO_SCROLLER_WORD_VECTORS 1
#else
#define VEMTO_SCROLLER_WORD_VECTORS 0
#endif

#if VEMTO_SCROLLER_WORD_VECTORS
namespace vemto::scroller::vectors {

#if defined(__SSE2__)

using Words4 = __m128i;

// Loads and stores need no alignment: rows start wherever the caller's
// strides put them.
inline Words4 Load(const uint32_t* words) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
}
inline void Store(uint32_t* words, Words4 v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(words), v);
}
inline Words4 Reversed(Words4 v) { return _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3)); }

// Rows a, b, c, d of a 4 x 4 block become its columns.
inline void Transpose(Words4& a, Words4& b, Words4& c, Words4& d) {
  const __m128i ab01 = _mm_unpacklo_epi32(a, b), ab23 = _mm_unpackhi_epi32(a, b);
  const __m128i cd01 = _mm_unpacklo_epi32(c, d), cd23 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(ab01, cd01);
  b = _mm_unpackhi_epi64(ab01, cd01);
  c = _mm_unpacklo_epi64(ab23, cd23);
  d = _mm_unpackhi_epi64(ab23, cd23);
}

#else  // NEON

using Words4 = uint32x4_t;

inline Words4 Load(const uint32_t* words) { return vld1q_u32(words); }
inline void Store(uint32_t* words, Words4 v) { vst1q_u32(words, v); }
inline Words4 Reversed(Words4 v) {
  const uint32x4_t pairsSwapped = vrev64q_u32(v);
  return vcombine_u32(vget_high_u32(pairsSwapped), vget_low_u32(pairsSwapped));
}

inline void Transpose(Words4& a, Words4& b, Words4& c, Words4& d) {
  const uint32x4x2_t ab = vtrnq_u32(a, b), cd = vtrnq_u32(c, d);
  a = vcombine_u32(vget_low_u32(ab.val[0]), vget_low_u32(cd.val[0]));
  b = vcombine_u32(vget_low_u32(ab.val[1]), vget_low_u32(cd.val[1]));
  c = vcombine_u32(vget_high_u32(ab.val[0]), vget_high_u32(cd.val[0]));
  d = vcombine_u32(vget_high_u32(ab.val[1]), vget_high_u32(cd.val[1]));
}

#endif

}  // namespace vemto::scroller::vectors
#endif

#endif
