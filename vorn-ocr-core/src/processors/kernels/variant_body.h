// The body of every kernel variant, written once. Each variant's file (baseline.cpp, sse4.cpp,
// avx2.cpp) names its instruction level and includes this body, which then defines that
// variant's three public functions, *_baseline, *_sse4 or *_avx2. Before including it:
//
//   #define VORN_KERNEL_VARIANT(name) name##_sse4          // the public functions' names
//   #define VORN_KERNEL_TARGET __attribute__((target("sse4.1")))  // empty for the baseline
//   #define VORN_KERNEL_SHUFFLE 1  // gather channel bytes with SSSE3 byte shuffles
//   #define VORN_KERNEL_WIDE 0     // eight-lane AVX2 vectors instead of two of four lanes
//
// The instruction sets are asked for per function (the target attribute), never for the whole
// file, so the library still runs on any x86-64 and no inline function of a header is compiled
// for a processor that may lack it. Where the processor has no SSE2 (not x86) every variant is
// the plain scalar loop. The arithmetic of each value is kernel_ops's, in every variant.
#include <limits>

#include "processors/kernels/kernel_ops.h"
#include "processors/kernels/kernels.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#define VORN_KT VORN_KERNEL_TARGET

namespace vorn_ocr_core {
namespace {

using kernel_ops::check_channel_source;

#if defined(__SSE2__)

// Four channel bytes read one by one (p[0], p[3], p[6], p[9]) as floats.
VORN_KT inline __m128 gather4(const uint8_t* p) {
  return _mm_cvtepi32_ps(_mm_setr_epi32(p[0], p[3], p[6], p[9]));
}

#if VORN_KERNEL_SHUFFLE
// From 16 bytes at a pixel's channel byte: that byte and the same channel of the next three
// pixels, zero-extended to 32 bits.
VORN_KT inline __m128i shuffle_lo() {
  return _mm_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1);
}
#endif

#if VORN_KERNEL_SHUFFLE && !VORN_KERNEL_WIDE
// From 16 bytes starting 8 bytes later: pixels 4 to 7 of the same block.
VORN_KT inline __m128i shuffle_hi() {
  return _mm_setr_epi8(4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1, 13, -1, -1, -1);
}
#endif

#if VORN_KERNEL_WIDE
// Low lane: 16 bytes at the block's first channel byte, pixels 0 to 3 at bytes 0, 3, 6, 9.
// High lane: 16 bytes starting 8 bytes later, pixels 4 to 7 at bytes 4, 7, 10, 13.
VORN_KT inline __m256i shuffle8() {
  return _mm256_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1,  //
                          4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1, 13, -1, -1, -1);
}

VORN_KT inline __m256 gather8(const uint8_t* p) {
  return _mm256_cvtepi32_ps(_mm256_setr_epi32(p[0], p[3], p[6], p[9], p[12], p[15], p[18], p[21]));
}
#endif

struct NormalizedOp {
#if VORN_KERNEL_WIDE
  VORN_KT __m256 operator()(__m256 x) const {
    const __m256 t = _mm256_div_ps(x, _mm256_set1_ps(255.0f));
    const __m256 u = _mm256_add_ps(t, _mm256_set1_ps(-0.5f));
    return _mm256_add_ps(u, u);
  }
#endif
  VORN_KT __m128 operator()(__m128 x) const {
    const __m128 t = _mm_div_ps(x, _mm_set1_ps(255.0f));
    const __m128 u = _mm_add_ps(t, _mm_set1_ps(-0.5f));
    return _mm_add_ps(u, u);
  }
  float operator()(uint8_t b) const {
    return kernel_ops::normalized_value(b);
  }
};

struct AffineOp {
  float scale;
  float offset;
#if VORN_KERNEL_WIDE
  VORN_KT __m256 operator()(__m256 x) const {
    return _mm256_add_ps(_mm256_mul_ps(x, _mm256_set1_ps(scale)), _mm256_set1_ps(offset));
  }
#endif
  VORN_KT __m128 operator()(__m128 x) const {
    return _mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(scale)), _mm_set1_ps(offset));
  }
  float operator()(uint8_t b) const {
    return kernel_ops::affine_value(b, scale, offset);
  }
};

// Pixels eight at a time, then four, then one by one. With byte shuffles, vector loads are used
// only where they stay inside the source; near its end the bytes are read one by one instead.
template <class Op>
VORN_KT void extract(std::span<const uint8_t> src, size_t channel, std::span<float> dst, Op op) {
  const size_t n = dst.size();
  check_channel_source(src, channel, n);
  const uint8_t* s = src.data() + channel;
  float* d = dst.data();
#if VORN_KERNEL_SHUFFLE
  const size_t load8 = kernel_ops::window_pixels(src, channel, 24);
  const size_t load4 = kernel_ops::window_pixels(src, channel, 16);
  const __m128i lo_mask = shuffle_lo();
#endif
#if VORN_KERNEL_WIDE
  const __m256i mask8 = shuffle8();
#elif VORN_KERNEL_SHUFFLE
  const __m128i hi_mask = shuffle_hi();
#endif
  size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    const uint8_t* p = s + 3 * k;
#if VORN_KERNEL_WIDE
    __m256 x;
    if (k < load8) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
      const __m256i ab = _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
      x = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(ab, mask8));
    } else {
      x = gather8(p);
    }
    _mm256_storeu_ps(d + k, op(x));
#elif VORN_KERNEL_SHUFFLE
    __m128 lo;
    __m128 hi;
    if (k < load8) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
      lo = _mm_cvtepi32_ps(_mm_shuffle_epi8(a, lo_mask));
      hi = _mm_cvtepi32_ps(_mm_shuffle_epi8(b, hi_mask));
    } else {
      lo = gather4(p);
      hi = gather4(p + 12);
    }
    _mm_storeu_ps(d + k, op(lo));
    _mm_storeu_ps(d + k + 4, op(hi));
#else
    _mm_storeu_ps(d + k, op(gather4(p)));
    _mm_storeu_ps(d + k + 4, op(gather4(p + 12)));
#endif
  }
  if (k + 4 <= n) {
    const uint8_t* p = s + 3 * k;
#if VORN_KERNEL_SHUFFLE
    const __m128 x = k < load4 ? _mm_cvtepi32_ps(_mm_shuffle_epi8(
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), lo_mask))
                               : gather4(p);
#else
    const __m128 x = gather4(p);
#endif
    _mm_storeu_ps(d + k, op(x));
    k += 4;
  }
  for (; k < n; ++k) d[k] = op(s[3 * k]);
}

// MAXPS answers its second operand for NaN: a NaN never enters the running maxima. The fold
// order is the same in every variant, so even the sign of a zero maximum agrees.
VORN_KT float max_values(std::span<const float> values) {
  const size_t n = values.size();
  const float* v = values.data();
  size_t i = 0;
#if VORN_KERNEL_WIDE
  __m256 acc8 = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
  for (; i + 8 <= n; i += 8) acc8 = _mm256_max_ps(_mm256_loadu_ps(v + i), acc8);
  const __m128 lo = _mm256_castps256_ps128(acc8);
  const __m128 hi = _mm256_extractf128_ps(acc8, 1);
#else
  __m128 lo = _mm_set1_ps(-std::numeric_limits<float>::infinity());
  __m128 hi = lo;
  for (; i + 8 <= n; i += 8) {
    lo = _mm_max_ps(_mm_loadu_ps(v + i), lo);
    hi = _mm_max_ps(_mm_loadu_ps(v + i + 4), hi);
  }
#endif
  const __m128 m4 = _mm_max_ps(hi, lo);
  const __m128 m2 = _mm_max_ps(_mm_movehl_ps(m4, m4), m4);
  const __m128 m1 = _mm_max_ss(_mm_shuffle_ps(m2, m2, 1), m2);
  float acc = _mm_cvtss_f32(m1);
  for (; i < n; ++i) acc = kernel_ops::max_step(v[i], acc);
  return acc;
}

#else  // no SSE2: the scalar loops, with the same lanes and fold order as the vectors.

struct NormalizedOp {
  float operator()(uint8_t b) const { return kernel_ops::normalized_value(b); }
};

struct AffineOp {
  float scale;
  float offset;
  float operator()(uint8_t b) const { return kernel_ops::affine_value(b, scale, offset); }
};

template <class Op>
void extract(std::span<const uint8_t> src, size_t channel, std::span<float> dst, Op op) {
  check_channel_source(src, channel, dst.size());
  for (size_t k = 0; k < dst.size(); ++k) dst[k] = op(src[channel + 3 * k]);
}

float max_values(std::span<const float> values) {
  using kernel_ops::max_step;
  float lane[8];
  for (float& l : lane) l = -std::numeric_limits<float>::infinity();
  const size_t n = values.size();
  size_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (size_t j = 0; j < 8; ++j) lane[j] = max_step(values[i + j], lane[j]);
  for (size_t j = 0; j < 4; ++j) lane[j] = max_step(lane[j + 4], lane[j]);
  for (size_t j = 0; j < 2; ++j) lane[j] = max_step(lane[j + 2], lane[j]);
  float acc = max_step(lane[1], lane[0]);
  for (; i < n; ++i) acc = max_step(values[i], acc);
  return acc;
}

#endif

}  // namespace

void VORN_KERNEL_VARIANT(extract_channel_normalized)(std::span<const uint8_t> src, size_t channel,
                                                     std::span<float> dst) {
  extract(src, channel, dst, NormalizedOp{});
}

void VORN_KERNEL_VARIANT(extract_channel_affine)(std::span<const uint8_t> src, size_t channel,
                                                 float scale, float offset, std::span<float> dst) {
  extract(src, channel, dst, AffineOp{scale, offset});
}

float VORN_KERNEL_VARIANT(max_f32)(std::span<const float> values) {
  return max_values(values);
}

}  // namespace vorn_ocr_core

#undef VORN_KT
