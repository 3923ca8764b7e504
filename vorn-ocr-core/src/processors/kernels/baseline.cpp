// Baseline variants: what every x86-64 processor has (SSE2). Pixels eight at a time in two
// vectors of four lanes, then four, then one. Plain scalar code on other processors.
#include <limits>

#include "processors/kernels/kernel_ops.h"
#include "processors/kernels/kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorn_ocr_core {
namespace {

using kernel_ops::check_channel_source;

#if defined(__SSE2__)
// SSE2 has no byte shuffle: the four channel bytes are read one by one.
inline __m128 gather4(const uint8_t* p) {
  return _mm_cvtepi32_ps(_mm_setr_epi32(p[0], p[3], p[6], p[9]));
}

struct NormalizedOp {
  __m128 operator()(__m128 x) const {
    const __m128 t = _mm_div_ps(x, _mm_set1_ps(255.0f));
    const __m128 u = _mm_add_ps(t, _mm_set1_ps(-0.5f));
    return _mm_add_ps(u, u);
  }
  float operator()(uint8_t b) const { return kernel_ops::normalized_value(b); }
};

struct AffineOp {
  float scale;
  float offset;
  __m128 operator()(__m128 x) const {
    return _mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(scale)), _mm_set1_ps(offset));
  }
  float operator()(uint8_t b) const { return kernel_ops::affine_value(b, scale, offset); }
};

template <class Op>
void extract(std::span<const uint8_t> src, size_t channel, std::span<float> dst, Op op) {
  const size_t n = dst.size();
  check_channel_source(src, channel, n);
  const uint8_t* s = src.data() + channel;
  float* d = dst.data();
  size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    _mm_storeu_ps(d + k, op(gather4(s + 3 * k)));
    _mm_storeu_ps(d + k + 4, op(gather4(s + 3 * k + 12)));
  }
  if (k + 4 <= n) {
    _mm_storeu_ps(d + k, op(gather4(s + 3 * k)));
    k += 4;
  }
  for (; k < n; ++k) d[k] = op(s[3 * k]);
}

float max_values(std::span<const float> values) {
  const size_t n = values.size();
  const float* v = values.data();
  __m128 lo = _mm_set1_ps(-std::numeric_limits<float>::infinity());
  __m128 hi = lo;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    lo = _mm_max_ps(_mm_loadu_ps(v + i), lo);
    hi = _mm_max_ps(_mm_loadu_ps(v + i + 4), hi);
  }
  // The fold order is the same in every variant, so even the sign of a zero maximum agrees.
  const __m128 m4 = _mm_max_ps(hi, lo);
  const __m128 m2 = _mm_max_ps(_mm_movehl_ps(m4, m4), m4);
  const __m128 m1 = _mm_max_ss(_mm_shuffle_ps(m2, m2, 1), m2);
  float acc = _mm_cvtss_f32(m1);
  for (; i < n; ++i) acc = kernel_ops::max_step(v[i], acc);
  return acc;
}
#else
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

void extract_channel_normalized_baseline(std::span<const uint8_t> src, size_t channel,
                                         std::span<float> dst) {
  extract(src, channel, dst, NormalizedOp{});
}

void extract_channel_affine_baseline(std::span<const uint8_t> src, size_t channel, float scale,
                                     float offset, std::span<float> dst) {
  extract(src, channel, dst, AffineOp{scale, offset});
}

float max_f32_baseline(std::span<const float> values) {
  return max_values(values);
}

}  // namespace vorn_ocr_core
