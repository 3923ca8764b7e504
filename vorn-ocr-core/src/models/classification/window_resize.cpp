/*
 * Computes one window of a triangle-filter resize in two passes, vertical then horizontal, without
 * building the full resized image. window_taps first works out, for the window's rows and columns,
 * which source pixels contribute and with what weights. resize_window then blends source rows into
 * one float row at full source width and takes the window's columns from it, rounding to bytes
 * once at the end. An axis whose length is unchanged skips its filter and is read directly.
 */
#include "models/classification/window_resize.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/numeric.h"
#include "image/ops.h"

namespace vorn_ocr_core {
namespace {

// The taps of the outputs start .. start + count - 1 along one axis, each computed exactly as
// the image library computes it (zero-weight taps at either end dropped, zero sums give none).
struct WindowTaps {
  std::vector<uint32_t> first;
  // Has one entry more than there are outputs, so output i owns weights[offset[i]] up to
  // weights[offset[i + 1]].
  std::vector<uint32_t> offset;
  std::vector<float> weights;

  uint32_t count(size_t i) const { return offset[i + 1] - offset[i]; }
  const float* weights_of(size_t i) const { return weights.data() + offset[i]; }
};

// Needs src and dst of at least 1; resize_window returns early on empty images before calling it.
// Halving 4 pixels to 2 gives ratio 2 and support 2. Output 0 then has centre 1.0 and source range
// 0 .. 3, with raw weights 0.75, 0.75 and 0.25, divided by their sum 1.75.
WindowTaps window_taps(uint32_t src, uint32_t dst, uint32_t start, uint32_t count) {
  WindowTaps taps;
  taps.first.resize(count);
  taps.offset.resize(size_t{count} + 1);
  const float ratio = static_cast<float>(src) / static_cast<float>(dst);
  // When enlarging, the support stays at one source pixel, so neighbours are still interpolated.
  const float support = std::max(ratio, 1.0f);
  const int64_t last = int64_t{src} - 1;
  std::vector<float> w;
  for (uint32_t n = 0; n < count; ++n) {
    const uint32_t i = start + n;
    const float centre = (static_cast<float>(i) + 0.5f) * ratio;
    const int64_t left =
        std::clamp(saturating_cast<int64_t>(std::floor(centre - support)), int64_t{0}, last);
    const int64_t right =
        std::clamp(saturating_cast<int64_t>(std::ceil(centre + support)), left + 1, int64_t{src});
    // Shifts the centre from pixel edges to pixel indices, where source pixel j has its middle at
    // j.
    const float origin = centre - 0.5f;
    w.clear();
    float sum = 0.0f;
    for (int64_t j = left; j < right; ++j) {
      const float t = std::fabs((static_cast<float>(j) - origin) / support);
      const float v = t < 1.0f ? 1.0f - t : 0.0f;
      w.push_back(v);
      sum += v;
    }
    if (sum > 0.0f) {
      for (float& v : w) v /= sum;
    } else {
      std::fill(w.begin(), w.end(), 0.0f);
    }
    // Enlarging 2 pixels to 4, output 0 gets raw weights 0.75 and 0, and only the first is kept.
    // first must move along with the dropped leading weights.
    size_t b = 0, e = w.size();
    while (b < e && w[b] == 0.0f) ++b;
    while (e > b && w[e - 1] == 0.0f) --e;
    taps.first[n] = static_cast<uint32_t>(left + static_cast<int64_t>(b));
    taps.offset[n] = static_cast<uint32_t>(taps.weights.size());
    taps.weights.insert(taps.weights.end(), w.begin() + static_cast<std::ptrdiff_t>(b),
                        w.begin() + static_cast<std::ptrdiff_t>(e));
  }
  taps.offset[count] = static_cast<uint32_t>(taps.weights.size());
  return taps;
}

// The library skips an axis that keeps its length under the same condition.
inline bool identity_axis(uint32_t src, uint32_t dst) {
  return src == dst && src <= (1u << 22);
}

// The sum is done in double because 0.49999997f + 0.5f rounds up to 1 in float and would turn a 0
// into a 1.
inline uint8_t to_byte(float v) {
  v = std::min(std::max(v, 0.0f), 255.0f);
  return static_cast<uint8_t>(static_cast<double>(v) + 0.5);
}

}  // namespace

RgbImage resize_window(const RgbImage& src, uint32_t width, uint32_t height, uint32_t x0,
                       uint32_t y0, uint32_t w, uint32_t h) {
  // The origin is clamped first, so the subtractions below cannot wrap around.
  x0 = std::min(x0, width);
  y0 = std::min(y0, height);
  w = std::min(w, width - x0);
  h = std::min(h, height - y0);
  if (src.width == width && src.height == height) return crop(src, x0, y0, w, h);
  RgbImage out(w, h);
  if (src.empty() || out.empty()) return out;

  constexpr int C = 3;
  const size_t in_row = src.row_bytes();
  const bool same_h = identity_axis(src.height, height);
  const bool same_w = identity_axis(src.width, width);
  const WindowTaps ty = same_h ? WindowTaps{} : window_taps(src.height, height, y0, h);
  const WindowTaps tx = same_w ? WindowTaps{} : window_taps(src.width, width, x0, w);
  // One row of blended samples, reused for each output row.
  std::vector<float> sums(in_row, 0.0f);

  for (uint32_t r = 0; r < h; ++r) {
    if (same_h) {
      const uint8_t* s = src.pixel(0, y0 + r);
      for (size_t i = 0; i < in_row; ++i) sums[i] = s[i];
    } else {
      const uint32_t n = ty.count(r);
      const float* wt = ty.weights_of(r);
      // Without this, a row with no taps would repeat the previous row's sums.
      if (n == 0) std::fill(sums.begin(), sums.end(), 0.0f);
      for (uint32_t k = 0; k < n; ++k) {
        const uint8_t* s = src.pixel(0, ty.first[r] + k);
        for (size_t i = 0; i < in_row; ++i) {
          const float v = wt[k] * static_cast<float>(s[i]);
          // The first tap overwrites what the previous row left, so no clearing is needed.
          sums[i] = k == 0 ? v : sums[i] + v;
        }
      }
    }

    uint8_t* d = out.pixel(0, r);
    for (uint32_t c = 0; c < w; ++c, d += C) {
      if (same_w) {
        const float* p = sums.data() + size_t{x0 + c} * C;
        for (int ch = 0; ch < C; ++ch) d[ch] = to_byte(p[ch]);
        continue;
      }
      const float* wt = tx.weights_of(c);
      // first already holds absolute source columns, so x0 is not added again here.
      const float* p = sums.data() + size_t{tx.first[c]} * C;
      const uint32_t n = tx.count(c);
      float acc[C] = {0.0f, 0.0f, 0.0f};
      for (uint32_t k = 0; k < n; ++k, p += C) {
        for (int ch = 0; ch < C; ++ch) acc[ch] += wt[k] * p[ch];
      }
      for (int ch = 0; ch < C; ++ch) d[ch] = to_byte(acc[ch]);
    }
  }
  return out;
}

}  // namespace vorn_ocr_core
