// The per-value arithmetic every variant shares: vector lanes compute exactly these IEEE
// single-precision operations, and every variant's tail uses these functions, so results never
// depend on the variant. Internal to the kernels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace vorn_ocr_core::kernel_ops {

inline float normalized_value(uint8_t byte) {
  const float t = static_cast<float>(byte) / 255.0f;  // a true division, not * (1/255)
  const float u = t + -0.5f;
  return u + u;
}

inline float affine_value(uint8_t byte, float scale, float offset) {
  const float p = static_cast<float>(byte) * scale;
  return p + offset;
}

// The max step: v replaces acc only when larger, so a NaN v never replaces it. Matches
// MAXPS(v, acc), which answers its second operand for NaN and for equal values.
inline float max_step(float v, float acc) {
  return v > acc ? v : acc;
}

// The kernels read src[channel + 3k] for k < n. A caller that violates this has a bug that must
// not turn into an out-of-bounds read.
inline void check_channel_source(std::span<const uint8_t> src, size_t channel, size_t n) {
  if (n == 0) return;
  if (channel >= src.size() || (src.size() - 1 - channel) / 3 < n - 1) std::abort();
}

// How many leading pixels k may be gathered with a `window`-byte load starting at
// src + channel + 3k, so that the load stays inside src: k < limit.
inline size_t window_pixels(std::span<const uint8_t> src, size_t channel, size_t window) {
  if (src.size() < channel + window) return 0;
  return (src.size() - channel - window) / 3 + 1;
}

}  // namespace vorn_ocr_core::kernel_ops
