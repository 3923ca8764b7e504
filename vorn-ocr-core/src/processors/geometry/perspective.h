// The perspective warp behind region crops: the 8 x 8 solve for a four-point mapping, the
// 3 x 3 inverse, and the bicubic sampler that fills one output row.
//
//   auto m = perspective_transform(src_corners, dst_corners);   // nullopt: no solution
//   auto inv = invert_matrix3(*m);                              // nullopt: det exactly 0
//   warp_rows(*inv, region, y, out.width, row_bytes);
//
// All of it is single-precision float arithmetic, pure and thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "image/image.h"
#include "processors/geometry/geometry.h"

namespace vorn_ocr_core {

using Matrix3 = std::array<std::array<float, 3>, 3>;

// Solves a x = b by LU decomposition with partial pivoting (first largest magnitude on ties;
// a column that is all zero at and below the diagonal is skipped). nullopt when a diagonal
// element of the upper factor is exactly 0.
std::optional<std::array<float, 8>> solve_linear_8(std::array<std::array<float, 8>, 8> a,
                                                   std::array<float, 8> b);

// The matrix (last element 1) mapping src[i] to dst[i], or nullopt when the system is singular.
std::optional<Matrix3> perspective_transform(const std::array<Point, 4>& src,
                                             const std::array<Point, 4>& dst);

// Inverse by cofactors; nullopt only when the determinant is exactly 0.
std::optional<Matrix3> invert_matrix3(const Matrix3& m);

// Fills output row `y` (`width` pixels, 3 bytes each, in `row`) by sampling `region` at the
// inverse-mapped integer pixel positions with Keys' cubic kernel (a = -0.5), edges repeated.
// Positions that are NaN or far outside the region give black pixels; a denominator within
// float epsilon of 0 copies the region's top-left pixel. `region` must not be empty and `row`
// must hold width * 3 bytes.
void warp_rows(const Matrix3& inverse, const RgbImage& region, uint32_t y, uint32_t width,
               std::span<uint8_t> row);

}  // namespace vorn_ocr_core
