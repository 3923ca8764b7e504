#include "processors/offset/polygon_offset.h"

#include <algorithm>
#include <cmath>

#include "processors/offset/round_offset.h"

namespace vorn_ocr_core {

namespace {

constexpr double kScale = 100.0;  // precision 2
constexpr double kInverseScale = 1.0 / kScale;

}  // namespace

std::vector<std::vector<PointD>> inflate_polygon_round(std::span<const PointD> polygon,
                                                       double delta) {
  using offset::kMaxCoord;
  if (!std::isfinite(delta)) return {};

  // Every check happens on doubles, before any conversion to int64 (out of range is UB).
  constexpr auto max_coord = static_cast<double>(kMaxCoord);
  offset::Path64 path;
  path.reserve(polygon.size());
  double largest = 0;
  for (const PointD& p : polygon) {
    const double x = p.x * kScale;
    const double y = p.y * kScale;
    if (!(std::fabs(x) <= max_coord) || !(std::fabs(y) <= max_coord)) return {};  // also NaN
    largest = std::max({largest, std::fabs(x), std::fabs(y)});
    path.push_back({static_cast<int64_t>(std::round(x)), static_cast<int64_t>(std::round(y))});
  }
  if (delta == 0) return {std::vector<PointD>(polygon.begin(), polygon.end())};
  const double scaled_delta = delta * kScale;
  // The outline reaches |delta| beyond the polygon and must still fit the coordinate range.
  if (!(std::fabs(scaled_delta) <= max_coord - largest)) return {};

  std::vector<std::vector<PointD>> result;
  for (const offset::Path64& p : offset::offset_polygon_round(std::move(path), scaled_delta)) {
    std::vector<PointD>& out = result.emplace_back();
    out.reserve(p.size());
    for (const offset::Point64& q : p) {
      out.push_back(
          {static_cast<double>(q.x) * kInverseScale, static_cast<double>(q.y) * kInverseScale});
    }
  }
  return result;
}

}  // namespace vorn_ocr_core
