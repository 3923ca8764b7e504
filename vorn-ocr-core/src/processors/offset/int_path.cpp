/*
 * Computes a path's signed area in doubles and tests three points for collinearity in exact
 * integers.
 */
#include "processors/offset/int_path.h"

namespace vorn_ocr_core::offset {

namespace {
__extension__ using Int128 = __int128;
}  // namespace

double signed_area(const Path64& path) {
  if (path.size() < 3) return 0.0;
  double sum = 0.0;
  const Point64* prev = &path.back();
  for (const Point64& cur : path) {
    sum += static_cast<double>(prev->y + cur.y) * static_cast<double>(prev->x - cur.x);
    prev = &cur;
  }
  return sum * 0.5;
}

bool collinear(const Point64& a, const Point64& shared, const Point64& b) {
  // With coordinates within kMaxCoord, differences stay below 2^62 and products below 2^124, so
  // one factor is widened before multiplying.
  const Int128 lhs = static_cast<Int128>(shared.x - a.x) * (b.y - shared.y);
  const Int128 rhs = static_cast<Int128>(shared.y - a.y) * (b.x - shared.x);
  return lhs == rhs;
}

}  // namespace vorn_ocr_core::offset
