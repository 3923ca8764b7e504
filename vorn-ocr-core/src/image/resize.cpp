#include "image/resize.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/numeric.h"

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

AxisTaps triangle_taps(uint32_t src, uint32_t dst) {
  AxisTaps taps;
  taps.first.resize(dst);
  taps.offset.resize(size_t{dst} + 1);
  const float ratio = static_cast<float>(src) / static_cast<float>(dst);
  const float support = std::max(ratio, 1.0f);
  const int64_t last = int64_t{src} - 1;
  std::vector<float> w;
  for (uint32_t i = 0; i < dst; ++i) {
    const float centre = (static_cast<float>(i) + 0.5f) * ratio;
    const int64_t left = std::clamp(saturating_cast<int64_t>(std::floor(centre - support)), int64_t{0}, last);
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
    taps.first[i] = static_cast<uint32_t>(left + static_cast<int64_t>(b));
    taps.offset[i] = static_cast<uint32_t>(taps.weights.size());
    taps.weights.insert(taps.weights.end(), w.begin() + static_cast<std::ptrdiff_t>(b),
                        w.begin() + static_cast<std::ptrdiff_t>(e));
  }
  taps.offset[dst] = static_cast<uint32_t>(taps.weights.size());
  return taps;
}

// An axis that keeps its length gives weight 1 to the own sample and 0 to the others, so the
// pass can be skipped; that holds while f32 represents every index plus 0.5 exactly.
inline bool identity_axis(uint32_t src, uint32_t dst) { return src == dst && src <= (1u << 22); }

inline uint8_t to_byte(float v) {
  v = std::clamp(v, 0.0f, 255.0f);
  // v + 0.5 is exact in f64, so truncating it rounds half away from zero for v >= 0.
  return static_cast<uint8_t>(static_cast<double>(v) + 0.5);
}

// Vertical pass: rows of the source (bytes) to `dst_h` rows of unrounded sums.
template <int C>
std::vector<float> vertical_pass(const ImageBuffer<C>& src, uint32_t dst_h) {
  const size_t row = src.row_bytes();
  std::vector<float> out(row * dst_h, 0.0f);
  if (identity_axis(src.height, dst_h)) {
    for (size_t i = 0; i < out.size(); ++i) out[i] = src.data[i];
    return out;
  }
  const AxisTaps taps = triangle_taps(src.height, dst_h);
  for (uint32_t y = 0; y < dst_h; ++y) {
    float* __restrict acc = out.data() + size_t{y} * row;
    const float* w = taps.weights_of(y);
    for (uint32_t k = 0; k < taps.count(y); ++k) {
      const uint8_t* __restrict s = src.data.data() + size_t{taps.first[y] + k} * row;
      const float wk = w[k];
      for (size_t x = 0; x < row; ++x) acc[x] += wk * static_cast<float>(s[x]);
    }
  }
  return out;
}

// Horizontal pass over the vertical sums (`src_w` pixels per row), rounding to bytes.
template <int C>
void horizontal_pass(const std::vector<float>& tmp, uint32_t src_w, ImageBuffer<C>& out) {
  const size_t in_row = size_t{src_w} * C;
  if (identity_axis(src_w, out.width)) {
    for (size_t i = 0; i < out.data.size(); ++i) out.data[i] = to_byte(tmp[i]);
    return;
  }
  const AxisTaps taps = triangle_taps(src_w, out.width);
  for (uint32_t y = 0; y < out.height; ++y) {
    const float* t = tmp.data() + size_t{y} * in_row;
    uint8_t* d = out.pixel(0, y);
    for (uint32_t x = 0; x < out.width; ++x) {
      float acc[C] = {};
      const float* w = taps.weights_of(x);
      const float* p = t + size_t{taps.first[x]} * C;
      const uint32_t n = taps.count(x);
      for (uint32_t k = 0; k < n; ++k, p += C) {
        for (int c = 0; c < C; ++c) acc[c] += w[k] * p[c];
      }
      for (int c = 0; c < C; ++c) d[size_t{x} * C + c] = to_byte(acc[c]);
    }
  }
}

}  // namespace

template <int C>
ImageBuffer<C> resize(const ImageBuffer<C>& src, uint32_t width, uint32_t height, FilterType) {
  if (src.width == width && src.height == height) return src;
  ImageBuffer<C> out(width, height);
  if (src.empty() || out.empty()) return out;
  horizontal_pass(vertical_pass(src, height), src.width, out);
  return out;
}

DynamicImage resize(const DynamicImage& src, uint32_t width, uint32_t height, FilterType filter) {
  return std::visit([&](const auto& image) -> DynamicImage { return resize(image, width, height, filter); }, src);
}

template GrayImage resize(const GrayImage&, uint32_t, uint32_t, FilterType);
template RgbImage resize(const RgbImage&, uint32_t, uint32_t, FilterType);
template RgbaImage resize(const RgbaImage&, uint32_t, uint32_t, FilterType);

}  // namespace vorn_ocr_core
