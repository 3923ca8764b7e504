// AVX2 variants (compiled per function; no FMA instructions, so a product and a sum are always
// rounded separately). Eight pixels per step in one vector of eight lanes, the channel bytes
// gathered with one byte shuffle.
#include "processors/kernels/kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <limits>

#include "processors/kernels/kernel_ops.h"

#define VORN_AVX2 __attribute__((target("avx2")))

namespace vorn_ocr_core {
namespace {

using kernel_ops::check_channel_source;
using kernel_ops::window_pixels;

// Low lane: 16 bytes at the block's first channel byte, pixels 0 to 3 at bytes 0, 3, 6, 9.
// High lane: 16 bytes starting 8 bytes later, pixels 4 to 7 at bytes 4, 7, 10, 13.
VORN_AVX2 inline __m256i shuffle8() {
  return _mm256_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1,  //
                          4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1, 13, -1, -1, -1);
}

VORN_AVX2 inline __m128i shuffle4() {
  return _mm_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1);
}

VORN_AVX2 inline __m256 gather8_read(const uint8_t* p) {
  return _mm256_cvtepi32_ps(_mm256_setr_epi32(p[0], p[3], p[6], p[9], p[12], p[15], p[18], p[21]));
}

VORN_AVX2 inline __m128 gather4_read(const uint8_t* p) {
  return _mm_cvtepi32_ps(_mm_setr_epi32(p[0], p[3], p[6], p[9]));
}

struct NormalizedOp {
  VORN_AVX2 __m256 operator()(__m256 x) const {
    const __m256 t = _mm256_div_ps(x, _mm256_set1_ps(255.0f));
    const __m256 u = _mm256_add_ps(t, _mm256_set1_ps(-0.5f));
    return _mm256_add_ps(u, u);
  }
  VORN_AVX2 __m128 operator()(__m128 x) const {
    const __m128 t = _mm_div_ps(x, _mm_set1_ps(255.0f));
    const __m128 u = _mm_add_ps(t, _mm_set1_ps(-0.5f));
    return _mm_add_ps(u, u);
  }
  float operator()(uint8_t b) const { return kernel_ops::normalized_value(b); }
};

struct AffineOp {
  float scale;
  float offset;
  VORN_AVX2 __m256 operator()(__m256 x) const {
    return _mm256_add_ps(_mm256_mul_ps(x, _mm256_set1_ps(scale)), _mm256_set1_ps(offset));
  }
  VORN_AVX2 __m128 operator()(__m128 x) const {
    return _mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(scale)), _mm_set1_ps(offset));
  }
  float operator()(uint8_t b) const { return kernel_ops::affine_value(b, scale, offset); }
};

template <class Op>
VORN_AVX2 void extract(std::span<const uint8_t> src, size_t channel, std::span<float> dst, Op op) {
  const size_t n = dst.size();
  check_channel_source(src, channel, n);
  const uint8_t* s = src.data() + channel;
  float* d = dst.data();
  // Vector loads only where they stay inside the source; near its end bytes are read singly.
  const size_t load8 = window_pixels(src, channel, 24);
  const size_t load4 = window_pixels(src, channel, 16);
  const __m256i mask8 = shuffle8();
  const __m128i mask4 = shuffle4();
  size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    const uint8_t* p = s + 3 * k;
    __m256 x;
    if (k < load8) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
      const __m256i ab = _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
      x = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(ab, mask8));
    } else {
      x = gather8_read(p);
    }
    _mm256_storeu_ps(d + k, op(x));
  }
  if (k + 4 <= n) {
    const uint8_t* p = s + 3 * k;
    const __m128 x = k < load4 ? _mm_cvtepi32_ps(_mm_shuffle_epi8(
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), mask4))
                               : gather4_read(p);
    _mm_storeu_ps(d + k, op(x));
    k += 4;
  }
  for (; k < n; ++k) d[k] = op(s[3 * k]);
}

VORN_AVX2 float max_values(std::span<const float> values) {
  const size_t n = values.size();
  const float* v = values.data();
  __m256 acc8 = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
  size_t i = 0;
  // MAXPS answers its second operand for NaN: a NaN never enters the running maxima.
  for (; i + 8 <= n; i += 8) acc8 = _mm256_max_ps(_mm256_loadu_ps(v + i), acc8);
  // Folded in the same order as the four-lane variants, so results agree bit for bit.
  const __m128 lo = _mm256_castps256_ps128(acc8);
  const __m128 hi = _mm256_extractf128_ps(acc8, 1);
  const __m128 m4 = _mm_max_ps(hi, lo);
  const __m128 m2 = _mm_max_ps(_mm_movehl_ps(m4, m4), m4);
  const __m128 m1 = _mm_max_ss(_mm_shuffle_ps(m2, m2, 1), m2);
  float acc = _mm_cvtss_f32(m1);
  for (; i < n; ++i) acc = kernel_ops::max_step(v[i], acc);
  return acc;
}

}  // namespace

void extract_channel_normalized_avx2(std::span<const uint8_t> src, size_t channel,
                                     std::span<float> dst) {
  extract(src, channel, dst, NormalizedOp{});
}

void extract_channel_affine_avx2(std::span<const uint8_t> src, size_t channel, float scale,
                                 float offset, std::span<float> dst) {
  extract(src, channel, dst, AffineOp{scale, offset});
}

float max_f32_avx2(std::span<const float> values) {
  return max_values(values);
}

}  // namespace vorn_ocr_core

#else  // not x86: never selected; kept callable so the interface is the same everywhere.

namespace vorn_ocr_core {
void extract_channel_normalized_avx2(std::span<const uint8_t> src, size_t channel,
                                     std::span<float> dst) {
  extract_channel_normalized_baseline(src, channel, dst);
}
void extract_channel_affine_avx2(std::span<const uint8_t> src, size_t channel, float scale,
                                 float offset, std::span<float> dst) {
  extract_channel_affine_baseline(src, channel, scale, offset, dst);
}
float max_f32_avx2(std::span<const float> values) {
  return max_f32_baseline(values);
}
}  // namespace vorn_ocr_core

#endif
