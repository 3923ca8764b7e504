/*
 * Finds the perspective mapping between two sets of four points and resamples an image through its
 * inverse. perspective_transform writes the mapping as eight linear equations for solve_linear_8;
 * a caller inverts the matrix with invert_matrix3 and passes it to warp_rows, which walks output
 * pixels and looks up where each one comes from. Going backwards this way gives every output pixel
 * a value, with no holes. No state is kept between calls, so rows can be filled in any order.
 */
#include "processors/geometry/perspective.h"
#include "core/numeric.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

namespace vorn_ocr_core {
namespace {

// floor, then a saturating conversion: NaN gives 0, values beyond int32 clamp.

// Keys' cubic convolution kernel, a = -0.5. NaN gives 0.
float keys_cubic(float s) {
  // Both pieces reach 0 at t = 1, and the second reaches 0 again at t = 2. Halfway between two
  // pixels the four weights are -0.0625, 0.5625, 0.5625 and -0.0625, which add up to 1.
  const float t = std::fabs(s);
  if (t <= 1.0f) return 1.5f * t * t * t - 2.5f * t * t + 1.0f;
  if (t < 2.0f) return -0.5f * t * t * t + 2.5f * t * t - 4.0f * t + 2.0f;
  return 0.0f;
}

// Neighbour indices are formed in 64 bits: a saturated floor of +-2^31 plus or minus 2 would
// overflow int32.
size_t clamp_index(int64_t i, int64_t max) {
  return static_cast<size_t>(std::clamp<int64_t>(i, 0, max));
}

}  // namespace

std::optional<std::array<float, 8>> solve_linear_8(std::array<std::array<float, 8>, 8> a,
                                                   std::array<float, 8> b) {
  constexpr size_t n = 8;
  // perm[i] is the original row now at position i; b is not touched during elimination and is
  // reordered through it afterwards.
  std::array<size_t, n> perm{};
  for (size_t i = 0; i < n; ++i) perm[i] = i;

  for (size_t k = 0; k < n; ++k) {
    size_t p = k;
    float best = std::fabs(a[k][k]);
    for (size_t i = k + 1; i < n; ++i) {
      const float v = std::fabs(a[i][k]);
      if (v > best) {
        best = v;
        p = i;
      }
    }
    // The zero stays on the diagonal, since later steps change only rows below k, and the check
    // after the loop finds it.
    if (best == 0.0f) continue;  // nothing to eliminate in this column
    if (p != k) {
      std::swap(a[p], a[k]);
      std::swap(perm[p], perm[k]);
    }
    const float inv = 1.0f / a[k][k];
    // The multipliers are stored below the diagonal, where elimination would leave zeros, and
    // forward substitution reads them from there.
    for (size_t i = k + 1; i < n; ++i) a[i][k] *= inv;
    for (size_t i = k + 1; i < n; ++i) {
      const float l = a[i][k];
      for (size_t j = k + 1; j < n; ++j) a[i][j] -= l * a[k][j];
    }
  }
  for (size_t k = 0; k < n; ++k) {
    if (a[k][k] == 0.0f) return std::nullopt;
  }

  std::array<float, n> x{};
  for (size_t i = 0; i < n; ++i) x[i] = b[perm[i]];
  // Forward substitution with the unit lower factor, column by column.
  for (size_t j = 0; j < n; ++j) {
    for (size_t i = j + 1; i < n; ++i) x[i] -= a[i][j] * x[j];
  }
  // Back substitution with the upper factor, column by column.
  for (size_t j = n; j-- > 0;) {
    // x[j] is final at this point, because the columns to its right have already been subtracted.
    x[j] /= a[j][j];
    for (size_t i = 0; i < j; ++i) x[i] -= a[i][j] * x[j];
  }
  return x;
}

std::optional<Matrix3> perspective_transform(const std::array<Point, 4>& src,
                                             const std::array<Point, 4>& dst) {
  std::array<std::array<float, 8>, 8> a{};
  std::array<float, 8> b{};
  for (size_t i = 0; i < 4; ++i) {
    const float x = src[i].x, y = src[i].y, u = dst[i].x, v = dst[i].y;
    // Comes from u = (c0 x + c1 y + c2) / (c6 x + c7 y + 1), multiplied out so the unknowns are
    // linear. The point (2,3) with u = 5 gives the row 2, 3, 1, 0, 0, 0, -10, -15 and the right
    // side 5.
    a[2 * i] = {x, y, 1.0f, 0.0f, 0.0f, 0.0f, -(u * x), -(u * y)};
    b[2 * i] = u;
    a[2 * i + 1] = {0.0f, 0.0f, 0.0f, x, y, 1.0f, -(v * x), -(v * y)};
    b[2 * i + 1] = v;
  }
  const auto h = solve_linear_8(a, b);
  if (!h) return std::nullopt;
  const auto& c = *h;
  return Matrix3{{{c[0], c[1], c[2]}, {c[3], c[4], c[5]}, {c[6], c[7], 1.0f}}};
}

std::optional<Matrix3> invert_matrix3(const Matrix3& m) {
  const float a = m[0][0], b = m[0][1], c = m[0][2];
  const float d = m[1][0], e = m[1][1], f = m[1][2];
  const float g = m[2][0], h = m[2][1], i = m[2][2];
  const float det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  // Only an exact zero is refused; a tiny determinant passes and yields very large entries.
  if (det == 0.0f) return std::nullopt;
  return Matrix3{{{(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det},
                  {(f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det},
                  {(d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det}}};
}

void warp_rows(const Matrix3& m, const RgbImage& region, uint32_t y, uint32_t width,
               std::span<uint8_t> row) {
  if (region.empty()) return;
  // Limits the loop to whole pixels that fit: a 10-byte row takes at most 3.
  width = static_cast<uint32_t>(std::min<size_t>(width, row.size() / 3));
  const int64_t max_x = int64_t{region.width} - 1;
  const int64_t max_y = int64_t{region.height} - 1;
  const size_t stride = region.row_bytes();
  const uint8_t* src = region.data.data();

  // The y terms are the same for the whole row.
  const float fy = static_cast<float>(y);
  const float n0y = m[0][1] * fy;
  const float n1y = m[1][1] * fy;
  const float dy = m[2][1] * fy;

  for (uint32_t x = 0; x < width; ++x) {
    uint8_t* out = row.data() + size_t{x} * 3;
    const float fx = static_cast<float>(x);
    const float d = m[2][0] * fx + dy + m[2][2];
    if (std::fabs(d) <= FLT_EPSILON) {
      out[0] = src[0], out[1] = src[1], out[2] = src[2];
      continue;
    }
    const float sx = (m[0][0] * fx + n0y + m[0][2]) / d;
    const float sy = (m[1][0] * fx + n1y + m[1][2]) / d;
    const int32_t ix = saturating_floor<int32_t>(sx);
    const int32_t iy = saturating_floor<int32_t>(sy);
    // Normally in [0, 1). Once the floor has saturated, the difference can be huge, all four
    // weights become 0 and the pixel turns black.
    const float tx = sx - static_cast<float>(ix);
    const float ty = sy - static_cast<float>(iy);

    // Weights for the pixels at ix - 1 to ix + 2. With sx = 2.25 the distances are 1.25, 0.25,
    // 0.75 and 1.75, for columns 1 to 4.
    const float wx[4] = {keys_cubic(tx + 1.0f), keys_cubic(tx), keys_cubic(tx - 1.0f),
                         keys_cubic(tx - 2.0f)};
    const float wy[4] = {keys_cubic(ty + 1.0f), keys_cubic(ty), keys_cubic(ty - 1.0f),
                         keys_cubic(ty - 2.0f)};
    size_t col[4];
    const uint8_t* rows[4];
    for (int k = 0; k < 4; ++k) {
      // Clamping repeats the border: ix = 0 reads columns 0, 0, 1, 2.
      col[k] = clamp_index(int64_t{ix} - 1 + k, max_x) * 3;
      rows[k] = src + clamp_index(int64_t{iy} - 1 + k, max_y) * stride;
    }

    float acc0 = 0.0f, acc1 = 0.0f, acc2 = 0.0f;
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) {
        const float w = wx[c] * wy[r];
        const uint8_t* p = rows[r] + col[c];
        acc0 += static_cast<float>(p[0]) * w;
        acc1 += static_cast<float>(p[1]) * w;
        acc2 += static_cast<float>(p[2]) * w;
      }
    }
    // The negative weights can push a sum below 0 or above 255, where a plain cast to a byte would
    // be undefined.
    out[0] = round_to_byte(acc0);
    out[1] = round_to_byte(acc1);
    out[2] = round_to_byte(acc2);
  }
}

}  // namespace vorn_ocr_core
