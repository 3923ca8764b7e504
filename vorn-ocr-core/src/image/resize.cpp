#include "image/resize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/numeric.h"
#include "image/ops.h"

namespace vorn_ocr_core {
namespace {

// The taps of every output sample along one axis, computed once per resize. Taps of weight 0
// at either end are dropped: adding 0 * p to a non-negative sum leaves it bit for bit the same.
struct AxisTaps {
  std::vector<uint32_t> first;   // first source sample of output i
  std::vector<uint32_t> offset;  // output i's weights are weights[offset[i] .. offset[i + 1])
  std::vector<float> weights;

  uint32_t count(size_t i) const { return offset[i + 1] - offset[i]; }
  const float* weights_of(size_t i) const { return weights.data() + offset[i]; }
};

// Taps of the outputs start .. start + count - 1 of a resize from src to dst samples.
AxisTaps triangle_taps(uint32_t src, uint32_t dst, uint32_t start, uint32_t count) {
  AxisTaps taps;
  taps.first.resize(count);
  taps.offset.resize(size_t{count} + 1);
  const float ratio = static_cast<float>(src) / static_cast<float>(dst);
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
    const float origin = centre - 0.5f;
    w.clear();
    float sum = 0.0f;
    for (int64_t j = left; j < right; ++j) {
      const float t = std::fabs((static_cast<float>(j) - origin) / support);
      const float v = t < 1.0f ? 1.0f - t : 0.0f;
      w.push_back(v);
      sum += v;
    }
    // A zero sum only arises when f32 can no longer tell the positions apart; the sample then
    // gets no taps (value 0) rather than NaN weights.
    if (sum > 0.0f) {
      for (float& v : w) v /= sum;
    } else {
      std::fill(w.begin(), w.end(), 0.0f);
    }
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

// An axis that keeps its length gives weight 1 to the own sample and 0 to the others, so the
// pass can be skipped; that holds while f32 represents every index plus 0.5 exactly.
inline bool identity_axis(uint32_t src, uint32_t dst) {
  return src == dst && src <= (1u << 22);
}

// Eight lanes of GCC's generic vectors: the compiler maps them onto whatever SIMD the target
// has, and each lane still computes exactly the scalar expression.
using Floats8 = float __attribute__((vector_size(32)));
using Bytes8 = uint8_t __attribute__((vector_size(8)));
using Floats4 = float __attribute__((vector_size(16)));

// acc[x] (+)= w * src[x] for one tap of the vertical pass. The first tap assigns: 0 + w * p is
// w * p for the non-negative products here, so the sums are those of the formulas.
template <bool kFirst>
void vertical_tap(float* __restrict acc, const uint8_t* __restrict src, float w, size_t n) {
  size_t x = 0;
  for (; x + 8 <= n; x += 8) {
    Bytes8 b;
    std::memcpy(&b, src + x, sizeof b);
    const Floats8 p = __builtin_convertvector(b, Floats8);
    Floats8 a;
    if constexpr (kFirst) {
      a = w * p;
    } else {
      std::memcpy(&a, acc + x, sizeof a);
      a += w * p;
    }
    std::memcpy(acc + x, &a, sizeof a);
  }
  for (; x < n; ++x) {
    const float v = w * static_cast<float>(src[x]);
    acc[x] = kFirst ? v : acc[x] + v;
  }
}

}  // namespace

// Row by row: the vertical sums of one output row (unrounded f32, kept in a buffer of one row)
// are resampled horizontally at once, so no full-size intermediate image is ever allocated, and
// only the rows and columns of the window are computed.
template <int C>
ImageBuffer<C> resize_window(const ImageBuffer<C>& src, uint32_t width, uint32_t height,
                             uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
  x0 = std::min(x0, width);
  y0 = std::min(y0, height);
  w = std::min(w, width - x0);
  h = std::min(h, height - y0);
  if (src.width == width && src.height == height) {
    return x0 == 0 && y0 == 0 && w == width && h == height ? src : crop(src, x0, y0, w, h);
  }
  ImageBuffer<C> out(w, h);
  if (src.empty() || out.empty()) return out;

  const size_t in_row = src.row_bytes();
  const bool same_h = identity_axis(src.height, height);
  const bool same_w = identity_axis(src.width, width);
  const AxisTaps ty = same_h ? AxisTaps{} : triangle_taps(src.height, height, y0, h);
  const AxisTaps tx = same_w ? AxisTaps{} : triangle_taps(src.width, width, x0, w);
  std::vector<float> sums(in_row + 4, 0.0f);  // padded for the 4-lane reads of 3-channel pixels

  for (uint32_t y = 0; y < h; ++y) {
    if (same_h) {
      const uint8_t* s = src.pixel(0, y0 + y);
      for (size_t i = 0; i < in_row; ++i) sums[i] = s[i];
    } else {
      const uint32_t n = ty.count(y);
      const float* w = ty.weights_of(y);
      if (n == 0) std::fill(sums.begin(), sums.begin() + static_cast<std::ptrdiff_t>(in_row), 0.0f);
      for (uint32_t k = 0; k < n; ++k) {
        const uint8_t* s = src.pixel(0, ty.first[y] + k);
        if (k == 0) {
          vertical_tap<true>(sums.data(), s, w[k], in_row);
        } else {
          vertical_tap<false>(sums.data(), s, w[k], in_row);
        }
      }
    }

    uint8_t* d = out.pixel(0, y);
    if (same_w) {
      const float* p = sums.data() + size_t{x0} * C;
      for (size_t i = 0; i < out.row_bytes(); ++i) d[i] = round_to_byte(p[i]);
      continue;
    }
    for (uint32_t x = 0; x < w; ++x, d += C) {
      const float* w = tx.weights_of(x);
      const float* p = sums.data() + size_t{tx.first[x]} * C;
      const uint32_t n = tx.count(x);
      if constexpr (C >= 3) {
        // All channels of a pixel in one vector; with 3 channels the fourth lane reads the next
        // pixel (or the row's padding) and is ignored.
        Floats4 acc = {0.0f, 0.0f, 0.0f, 0.0f};
        for (uint32_t k = 0; k < n; ++k, p += C) {
          Floats4 v;
          std::memcpy(&v, p, sizeof v);
          acc += w[k] * v;
        }
        for (int c = 0; c < C; ++c) d[c] = round_to_byte(acc[c]);
      } else {
        float acc = 0.0f;
        for (uint32_t k = 0; k < n; ++k, p += C) acc += w[k] * p[0];
        d[0] = round_to_byte(acc);
      }
    }
  }
  return out;
}

template <int C>
ImageBuffer<C> resize(const ImageBuffer<C>& src, uint32_t width, uint32_t height, FilterType) {
  return resize_window(src, width, height, 0, 0, width, height);
}

DynamicImage resize(const DynamicImage& src, uint32_t width, uint32_t height, FilterType filter) {
  return std::visit(
      [&](const auto& image) -> DynamicImage { return resize(image, width, height, filter); }, src);
}

template GrayImage resize(const GrayImage&, uint32_t, uint32_t, FilterType);
template RgbImage resize(const RgbImage&, uint32_t, uint32_t, FilterType);
template RgbaImage resize(const RgbaImage&, uint32_t, uint32_t, FilterType);
template GrayImage resize_window(const GrayImage&, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                 uint32_t);
template RgbImage resize_window(const RgbImage&, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                uint32_t);
template RgbaImage resize_window(const RgbaImage&, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                 uint32_t);

}  // namespace vorn_ocr_core
