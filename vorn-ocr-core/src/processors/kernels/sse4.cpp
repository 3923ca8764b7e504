// SSE4 variants (SSE4.1 and SSSE3 instructions, compiled per function so the library still runs
// on any x86-64). Channel bytes are gathered with byte shuffles, eight pixels as two vectors of
// four lanes.
#include "processors/kernels/kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <limits>

#include "processors/kernels/kernel_ops.h"

#define VORN_SSE4 __attribute__((target("sse4.1")))

namespace vorn_ocr_core {
namespace {

using kernel_ops::check_channel_source;
using kernel_ops::window_pixels;

// From 16 bytes at a pixel's channel byte: that byte and the same channel of the next three
// pixels, zero-extended to 32 bits.
VORN_SSE4 inline __m128i shuffle_lo() {
  return _mm_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1);
}
// From 16 bytes starting 8 bytes later: pixels 4 to 7 of the same block.
VORN_SSE4 inline __m128i shuffle_hi() {
  return _mm_setr_epi8(4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1, 13, -1, -1, -1);
}

VORN_SSE4 inline __m128 gather4_read(const uint8_t* p) {
  return _mm_cvtepi32_ps(_mm_setr_epi32(p[0], p[3], p[6], p[9]));
}

struct NormalizedOp {
  VORN_SSE4 __m128 operator()(__m128 x) const {
    const __m128 t = _mm_div_ps(x, _mm_set1_ps(255.0f));
    const __m128 u = _mm_add_ps(t, _mm_set1_ps(-0.5f));
    return _mm_add_ps(u, u);
  }
  float operator()(uint8_t b) const { return kernel_ops::normalized_value(b); }
};

struct AffineOp {
  float scale;
  float offset;
  VORN_SSE4 __m128 operator()(__m128 x) const {
    return _mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(scale)), _mm_set1_ps(offset));
  }
  float operator()(uint8_t b) const { return kernel_ops::affine_value(b, scale, offset); }
};

template <class Op>
VORN_SSE4 void extract(std::span<const uint8_t> src, size_t channel, std::span<float> dst, Op op) {
  const size_t n = dst.size();
  check_channel_source(src, channel, n);
  const uint8_t* s = src.data() + channel;
  float* d = dst.data();
  // Vector loads are used only where they stay inside the source; near its end the bytes are
  // read one by one into the vectors instead.
  const size_t load8 = window_pixels(src, channel, 24);
  const size_t load4 = window_pixels(src, channel, 16);
  const __m128i lo_mask = shuffle_lo();
  const __m128i hi_mask = shuffle_hi();
  size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    const uint8_t* p = s + 3 * k;
    __m128 lo;
    __m128 hi;
    if (k < load8) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
      lo = _mm_cvtepi32_ps(_mm_shuffle_epi8(a, lo_mask));
      hi = _mm_cvtepi32_ps(_mm_shuffle_epi8(b, hi_mask));
    } else {
      lo = gather4_read(p);
      hi = gather4_read(p + 12);
    }
    _mm_storeu_ps(d + k, op(lo));
    _mm_storeu_ps(d + k + 4, op(hi));
  }
  if (k + 4 <= n) {
    const uint8_t* p = s + 3 * k;
    const __m128 x = k < load4 ? _mm_cvtepi32_ps(_mm_shuffle_epi8(
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), lo_mask))
                               : gather4_read(p);
    _mm_storeu_ps(d + k, op(x));
    k += 4;
  }
  for (; k < n; ++k) d[k] = op(s[3 * k]);
}

VORN_SSE4 float max_values(std::span<const float> values) {
  const size_t n = values.size();
  const float* v = values.data();
  __m128 lo = _mm_set1_ps(-std::numeric_limits<float>::infinity());
  __m128 hi = lo;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    // MAXPS answers its second operand for NaN: a NaN never enters the running maxima.
    lo = _mm_max_ps(_mm_loadu_ps(v + i), lo);
    hi = _mm_max_ps(_mm_loadu_ps(v + i + 4), hi);
  }
  const __m128 m4 = _mm_max_ps(hi, lo);
  const __m128 m2 = _mm_max_ps(_mm_movehl_ps(m4, m4), m4);
  const __m128 m1 = _mm_max_ss(_mm_shuffle_ps(m2, m2, 1), m2);
  float acc = _mm_cvtss_f32(m1);
  for (; i < n; ++i) acc = kernel_ops::max_step(v[i], acc);
  return acc;
}

}  // namespace

void extract_channel_normalized_sse4(std::span<const uint8_t> src, size_t channel,
                                     std::span<float> dst) {
  extract(src, channel, dst, NormalizedOp{});
}

void extract_channel_affine_sse4(std::span<const uint8_t> src, size_t channel, float scale,
                                 float offset, std::span<float> dst) {
  extract(src, channel, dst, AffineOp{scale, offset});
}

float max_f32_sse4(std::span<const float> values) {
  return max_values(values);
}

}  // namespace vorn_ocr_core

#else  // not x86: never selected; kept callable so the interface is the same everywhere.

namespace vorn_ocr_core {
void extract_channel_normalized_sse4(std::span<const uint8_t> src, size_t channel,
                                     std::span<float> dst) {
  extract_channel_normalized_baseline(src, channel, dst);
}
void extract_channel_affine_sse4(std::span<const uint8_t> src, size_t channel, float scale,
                                 float offset, std::span<float> dst) {
  extract_channel_affine_baseline(src, channel, scale, offset, dst);
}
float max_f32_sse4(std::span<const float> values) {
  return max_f32_baseline(values);
}
}  // namespace vorn_ocr_core

#endif
