/*
 * Turns text probability maps into scored boxes or polygons in source image coordinates. Each map
 * is thresholded, optionally dilated, and its borders traced; each border is then fitted, scored
 * against the original probabilities, grown outwards and scaled. A candidate that fails a size,
 * score or geometry check is dropped quietly, while unusable map dimensions are reported as
 * errors. Outer and hole borders are treated alike. Thresholding and scoring switch to parallel
 * work only when the input is large enough.
 */
#include "processors/detection/db_postprocess.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/log.h"
#include "core/numeric.h"
#include "core/parallel.h"
#include "processors/detection/border_following.h"
#include "processors/offset/polygon_offset.h"

namespace vorn_ocr_core {
namespace {

constexpr char kLogTarget[] = "vorn_ocr_core::processors::db_postprocess";
constexpr size_t kParallelThresholdRows = 64;
constexpr size_t kParallelScorePixels = 7999;
// Coordinates and offsets beyond this are no text box; they would also overflow the
// offsetter's fixed-point coordinates.
constexpr double kMaxUnclipMagnitude = 1e12;

// Gives -1, 0 or 1, and 0 for NaN.
int sign_of(float v) {
  return (v > 0.0f) - (v < 0.0f);
}

// Element (r, c) of a 2-D view with any strides.
float map_at(const ArrayView<const float, 2>& map, size_t r, size_t c) {
  return map.data()[static_cast<ptrdiff_t>(r) * map.strides()[0] +
                    static_cast<ptrdiff_t>(c) * map.strides()[1]];
}

struct ScoreRect {
  size_t x0, x1, y0, y1;
};

// The polygon's bounding box in whole pixels, limited to the map.
ScoreRect score_rect(std::span<const Point> poly, size_t width, size_t height) {
  float min_x = std::numeric_limits<float>::infinity(), min_y = min_x;
  float max_x = -min_x, max_y = -min_x;
  for (const Point& p : poly) {
    min_x = std::fmin(min_x, p.x);
    max_x = std::fmax(max_x, p.x);
    min_y = std::fmin(min_y, p.y);
    max_y = std::fmax(max_y, p.y);
  }
  const auto w1 = static_cast<float>(width - 1);
  const auto h1 = static_cast<float>(height - 1);
  auto lo = [](float v, float limit) {
    return static_cast<size_t>(
        saturating_cast<uint64_t>(std::fmin(std::fmax(std::floor(v), 0.0f), limit)));
  };
  auto hi = [](float v, float limit) {
    return static_cast<size_t>(
               saturating_cast<uint64_t>(std::fmin(std::fmax(std::ceil(v), 0.0f), limit))) +
           1;
  };
  return {lo(min_x, w1), hi(max_x, w1), lo(min_y, h1), hi(max_y, h1)};
}

// Keeps the ends of straight runs: a point stays when the direction changes on some axis.
std::vector<Point> thin_border(const std::vector<Point>& pts) {
  const size_t n = pts.size();
  if (n < 3) return pts;
  std::vector<Point> kept;
  for (size_t i = 0; i < n; ++i) {
    const Point& prev = pts[(i + n - 1) % n];
    const Point& cur = pts[i];
    const Point& next = pts[(i + 1) % n];
    if (sign_of(cur.x - prev.x) != sign_of(next.x - cur.x) ||
        sign_of(cur.y - prev.y) != sign_of(next.y - cur.y))
      kept.push_back(cur);
  }
  return kept.size() < 3 ? pts : kept;
}

// Maps positions of the probability map to the source image and clamps them to it.
struct Scaler {
  float ratio_x, ratio_y, max_x, max_y;
  Point operator()(Point p) const {
    const float x = std::round(p.x * ratio_x);
    const float y = std::round(p.y * ratio_y);
    return {std::fmin(std::fmax(x, 0.0f), max_x), std::fmin(std::fmax(y, 0.0f), max_y)};
  }
};

// What stays the same for all candidates of one image. It refers to the configuration and the map
// without owning them, so it must not outlive the loop pass that creates it.
struct ImageContext {
  const DBPostProcessConfig& config;
  ArrayView<const float, 2> map;
  float box_threshold;
  float unclip_ratio;
  Scaler scale;
};

struct Candidate {
  Polygon polygon;
  float score;
};

// Fits a box to the border, scores it, grows it and fits a second box to the grown outline. The
// size check runs before the scoring, which has to visit pixels, and the scoring before the
// offsetting.
std::optional<Candidate> quad_candidate(const Border& border, const ImageContext& ctx) {
  std::vector<Point> pts;
  pts.reserve(border.points.size());
  for (const PixelPos& p : border.points)
    pts.push_back({static_cast<float>(p.x), static_cast<float>(p.y)});

  const std::optional<BoxCorners> box = box_corners(thin_border(pts));
  if (!box || ctx.config.min_box_side > box->smaller_side) return std::nullopt;

  // Scores either the fitted box or the traced border itself. The full point list is used here,
  // not the thinned one, and both choices outlive the span.
  const std::span<const Point> region = ctx.config.score_region == ScoreRegion::Box
                                            ? std::span<const Point>(box->corners)
                                            : std::span<const Point>(pts);
  const ScoreRect r = score_rect(region, ctx.map.dim(1), ctx.map.dim(0));
  const float score = box_score(ctx.map, region, r.y0, r.y1, r.x0, r.x1);
  // A score equal to the threshold is kept.
  if (ctx.box_threshold > score) return std::nullopt;

  const std::vector<Point> unclipped = unclip_polygon(box->corners, ctx.unclip_ratio);
  if (unclipped.empty()) return std::nullopt;
  std::optional<BoxCorners> grown = box_corners(unclipped);
  // The grown box must be at least two pixels wider than the minimum on its smaller side, so a
  // candidate that hardly grew is dropped.
  if (!grown || ctx.config.min_box_side + 2.0f > grown->smaller_side) return std::nullopt;

  for (Point& p : grown->corners) p = ctx.scale(p);
  return Candidate{std::move(grown->corners), score};
}

// Keeps the simplified outline instead of a box. Fewer than four points, before or after
// simplification, give no candidate.
std::optional<Candidate> polygon_candidate(const Border& border, const ImageContext& ctx) {
  if (border.points.size() < 4) return std::nullopt;
  std::vector<Point> pts;
  pts.reserve(border.points.size());
  for (const PixelPos& p : border.points)
    pts.push_back({static_cast<float>(p.x), static_cast<float>(p.y)});

  // The tolerance follows the size of the shape: a perimeter of 1000 pixels allows a deviation of
  // 2.
  const float tolerance = 0.002f * closed_perimeter(pts);
  const std::vector<Point> approx = approx_polygon(pts, tolerance);
  if (approx.size() < 4) return std::nullopt;

  const ScoreRect r = score_rect(approx, ctx.map.dim(1), ctx.map.dim(0));
  const float score = box_score(ctx.map, approx, r.y0, r.y1, r.x0, r.x1);
  if (ctx.box_threshold > score) return std::nullopt;

  std::vector<Point> unclipped = unclip_polygon(approx, ctx.unclip_ratio);
  if (unclipped.empty()) return std::nullopt;
  // This box serves only for the size check; the grown outline itself is returned.
  const std::optional<BoxCorners> grown = box_corners(unclipped);
  if (!grown || ctx.config.min_box_side + 2.0f > grown->smaller_side) return std::nullopt;

  for (Point& p : unclipped) p = ctx.scale(p);
  return Candidate{std::move(unclipped), score};
}

}  // namespace

void threshold_rows(ArrayView<const float, 2> map, float threshold, size_t y,
                    std::span<uint8_t> row) {
  const size_t w = std::min(map.dim(1), row.size());
  // The comparison is strict, so a value equal to the threshold is background, and so is NaN.
  for (size_t x = 0; x < w; ++x) row[x] = map_at(map, y, x) > threshold ? 255 : 0;
}

Bitmap threshold_map(ArrayView<const float, 2> map, float threshold) {
  Bitmap bm{std::vector<uint8_t>(map.dim(0) * map.dim(1)), map.dim(1), map.dim(0)};
  // Each call writes only its own row of the bitmap, so rows can run in parallel without locking.
  auto row = [&](size_t y) {
    threshold_rows(map, threshold, y,
                   std::span<uint8_t>(bm.pixels).subspan(y * bm.width, bm.width));
  };
  if (bm.height >= kParallelThresholdRows) {
    parallel_for(bm.height, row);
  } else {
    for (size_t y = 0; y < bm.height; ++y) row(y);
  }
  return bm;
}

// Pixels outside the bitmap count as background. A single set pixel in the interior grows to a 3 x
// 3 block, and the output holds only 0 and 255.
Bitmap dilate_bitmap(const Bitmap& bitmap) {
  const size_t w = bitmap.width, h = bitmap.height;
  // A 3 × 3 square is a horizontal then a vertical 3-pixel maximum.
  std::vector<uint8_t> across(w * h, 0);
  for (size_t y = 0; y < h; ++y) {
    const uint8_t* src = bitmap.pixels.data() + y * w;
    for (size_t x = 0; x < w; ++x) {
      const bool on = src[x] != 0 || (x > 0 && src[x - 1] != 0) || (x + 1 < w && src[x + 1] != 0);
      across[y * w + x] = on ? 1 : 0;
    }
  }
  Bitmap out{std::vector<uint8_t>(w * h, 0), w, h};
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) {
      const size_t i = y * w + x;
      const bool on =
          across[i] != 0 || (y > 0 && across[i - w] != 0) || (y + 1 < h && across[i + w] != 0);
      out.pixels[i] = on ? 255 : 0;
    }
  }
  return out;
}

// Adds up the map values of one pixel row inside the polygon by the even-odd rule. y is the centre
// of the row, for example 4.5 for row 4. The scratch buffer is cleared here, so a caller can reuse
// it from row to row.
RowScore row_score(std::vector<float>& scratch, float y, std::span<const Point> polygon, size_t x0,
                   size_t x1, ArrayView<const float, 2> map) {
  scratch.clear();
  const size_t n = polygon.size();
  for (size_t j = 0; j < n; ++j) {
    const Point& a = polygon[j];
    const Point& b = polygon[(j + 1) % n];
    const float c = a.y;
    const float d = b.y;
    // Each edge includes its lower y and excludes its higher one, so a vertex shared by a rising
    // and a falling part is not counted out of step. Nearly horizontal edges are skipped, which
    // also keeps the division below away from zero.
    if (((c <= y && y < d) || (d <= y && y < c)) && std::fabs(d - c) > kF32Epsilon)
      scratch.push_back((b.x - a.x) * (y - c) / (d - c) + a.x);
  }
  // Sorting puts entry and exit crossings next to each other. A total order is needed because
  // std::sort requires a consistent ordering, which plain < does not give once a NaN is present.
  std::sort(scratch.begin(), scratch.end(), float_total_less);

  const uint64_t r = saturating_cast<uint64_t>(y);
  const size_t height = map.dim(0);
  const size_t width = map.dim(1);
  if (r >= height) return {};
  RowScore out;
  // Takes the crossings in pairs; a leftover without a partner is ignored.
  for (size_t i = 0; i + 1 < scratch.size(); i += 2) {
    // Both ends are truncated and the right one is excluded: crossings at 2.4 and 6.8 cover
    // columns 2 to 5, four pixels.
    const uint64_t t = saturating_cast<uint64_t>(std::fmin(scratch[i + 1], static_cast<float>(x1)));
    const uint64_t u = saturating_cast<uint64_t>(std::fmax(scratch[i], static_cast<float>(x0)));
    if (u < t && u < width) {
      const uint64_t end = std::min<uint64_t>(t, width);
      for (uint64_t col = u; col < end; ++col) out.sum += map_at(map, r, col);
      out.count += end - u;
    }
  }
  return out;
}

// The mean map value over the pixels inside the polygon, or 0 when no pixel is covered. The
// rectangle only limits which rows and columns are looked at.
float box_score(ArrayView<const float, 2> map, std::span<const Point> polygon, size_t y0, size_t y1,
                size_t x0, size_t x1) {
  // Rows past the map score nothing, so they are not visited at all.
  y1 = std::min(y1, map.dim(0));
  if (y1 <= y0) return 0.0f;
  const size_t rows = y1 - y0;
  const size_t cols = x1 > x0 ? x1 - x0 : 0;

  std::vector<RowScore> per_row;
  // True once rows x cols reaches 8000: with 100 columns the quotient is 79, so 80 rows go
  // parallel. Dividing avoids an overflowing product.
  if (cols > 0 && rows > kParallelScorePixels / cols) {
    per_row = parallel_map<RowScore>(rows, [&](size_t i) {
      // Rows running at the same time cannot share a scratch buffer, so each has its own; the
      // sequential branch reuses one.
      std::vector<float> scratch;
      scratch.reserve(polygon.size());
      return row_score(scratch, static_cast<float>(y0 + i) + 0.5f, polygon, x0, x1, map);
    });
  } else {
    per_row.reserve(rows);
    std::vector<float> scratch;
    scratch.reserve(polygon.size());
    for (size_t i = 0; i < rows; ++i)
      per_row.push_back(
          row_score(scratch, static_cast<float>(y0 + i) + 0.5f, polygon, x0, x1, map));
  }
  // Row sums are added in row order in both cases, so the rounding, and with it the score, does
  // not depend on which branch ran.
  float sum = 0.0f;
  uint64_t count = 0;
  for (const RowScore& rs : per_row) {
    sum += rs.sum;
    count += rs.count;
  }
  return count == 0 ? 0.0f : sum / static_cast<float>(count);
}

// Grows a polygon by area x ratio / perimeter: a 10 x 10 square with ratio 1.5 moves outwards by
// 100 x 1.5 / 40 = 3.75. An empty result means the shape was rejected, whereas two points or fewer
// come back unchanged.
std::vector<Point> unclip_polygon(std::span<const Point> points, float unclip_ratio) {
  const size_t n = points.size();
  if (n <= 2) return {points.begin(), points.end()};
  for (const Point& p : points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || std::fabs(p.x) > kMaxUnclipMagnitude ||
        std::fabs(p.y) > kMaxUnclipMagnitude)
      return {};
  }

  double shoelace = 0.0;
  double perimeter = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const Point& a = points[i];
    const Point& b = points[(i + 1) % n];
    // Computed in double, because products of large float coordinates would lose the digits that
    // their difference depends on.
    shoelace += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
    perimeter += std::hypot(static_cast<double>(b.x) - a.x, static_cast<double>(b.y) - a.y);
  }
  const double area = std::fabs(shoelace) * 0.5;
  // A collapsed shape has no meaningful offset, and the perimeter is the divisor just below.
  if (area <= kF64Epsilon || perimeter <= kF64Epsilon) return {};
  const double delta = area * static_cast<double>(unclip_ratio) / perimeter;
  // Also catches a ratio that is infinite or NaN.
  if (!std::isfinite(delta) || std::fabs(delta) > kMaxUnclipMagnitude) return {};
  if (std::fabs(delta) <= kF64Epsilon) return {};

  std::vector<PointD> input;
  input.reserve(n);
  for (const Point& p : points) input.push_back({p.x, p.y});
  const std::vector<std::vector<PointD>> paths = inflate_polygon_round(input, delta);
  // Only a single outline is usable; an offset that makes the shape vanish or split into several
  // is rejected.
  if (paths.size() != 1) return {};

  std::vector<Point> out;
  out.reserve(paths[0].size());
  for (const PointD& p : paths[0]) {
    // The bound is doubled because a point may lie at the input limit and then move by up to the
    // largest offset.
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || std::fabs(p.x) > 2 * kMaxUnclipMagnitude ||
        std::fabs(p.y) > 2 * kMaxUnclipMagnitude)
      return {};
    out.push_back({static_cast<float>(p.x), static_cast<float>(p.y)});
  }
  // Drops a last point that repeats the first, since the code here treats polygons as implicitly
  // closed.
  if (out.size() > 1 && std::fabs(out.front().x - out.back().x) <= kF32Epsilon &&
      std::fabs(out.front().y - out.back().y) <= kF32Epsilon)
    out.pop_back();
  if (out.size() < 3) return {};
  return out;
}

// Gives one list of boxes and one of scores per shape record, in the same order, and reads only
// channel 0 of each map. Surplus maps in the batch are ignored, but too few are an error.
Result<DBPostProcessOutput> boxes_from_prediction(const DBPostProcessConfig& config,
                                                  ArrayView<const float, 4> maps,
                                                  std::vector<DetShapeInfo> shapes,
                                                  std::optional<DBThresholds> override_thresholds) {
  DBPostProcessOutput out;
  // No shape records is a success with empty output, whatever the maps look like.
  if (shapes.empty()) return out;

  const size_t batch = maps.dim(0), channels = maps.dim(1), height = maps.dim(2),
               width = maps.dim(3);
  if (batch < shapes.size())
    return invalid_input("DBPostProcess: the probability maps hold " + std::to_string(batch) +
                         " entries for " + std::to_string(shapes.size()) + " shape records");
  if (channels == 0) return invalid_input("DBPostProcess: the probability maps have no channel");
  if (height == 0 || width == 0)
    return invalid_input("DBPostProcess: the probability maps are empty (" +
                         std::to_string(height) + "x" + std::to_string(width) + ")");

  // An override replaces all three settings together; they are not merged one by one with the
  // configuration.
  const DBThresholds t = override_thresholds.value_or(
      DBThresholds{config.score_threshold, config.box_threshold, config.unclip_ratio});

  out.boxes.reserve(shapes.size());
  out.scores.reserve(shapes.size());
  for (size_t k = 0; k < shapes.size(); ++k) {
    const ArrayView<const float, 2> map = maps.index_axis0(k).index_axis0(0);
    const uint32_t src_h = saturating_cast<uint32_t>(shapes[k].src_h);
    const uint32_t src_w = saturating_cast<uint32_t>(shapes[k].src_w);
    if (log::enabled(log::Level::Debug)) {
      log::emit(log::Level::Debug, kLogTarget,
                "DBPostProcess: pred " + std::to_string(height) + "x" + std::to_string(width) +
                    ", src " + std::to_string(src_h) + "x" + std::to_string(src_w) +
                    " (dest dimensions)");
    }

    Bitmap bitmap = threshold_map(map, t.score_threshold);
    if (config.dilate) bitmap = dilate_bitmap(bitmap);
    const std::vector<Border> borders = find_borders(bitmap.pixels, bitmap.width, bitmap.height);

    // A tiny image sits at the top-left of its padded canvas, which the map covers whole:
    // map through the canvas, and the clamp below cuts off the padding.
    const bool padded = shapes[k].canvas_w > 0 && shapes[k].canvas_h > 0;
    // With a 64-wide canvas and a 32-wide map the ratio is 2, so x = 25 maps to 50, and a source
    // width of 40 then clamps it to 40.
    const uint32_t span_w = padded ? saturating_cast<uint32_t>(shapes[k].canvas_w) : src_w;
    const uint32_t span_h = padded ? saturating_cast<uint32_t>(shapes[k].canvas_h) : src_h;
    const ImageContext ctx{config, map, t.box_threshold, t.unclip_ratio,
                           Scaler{static_cast<float>(span_w) / static_cast<float>(bitmap.width),
                                  static_cast<float>(span_h) / static_cast<float>(bitmap.height),
                                  static_cast<float>(src_w), static_cast<float>(src_h)}};

    std::vector<Polygon> boxes;
    std::vector<float> scores;
    // The limit applies to borders examined, not to boxes accepted, so rejected borders use it up
    // too. Those started first in the raster scan are tried first.
    const size_t examined =
        static_cast<size_t>(std::min<uint64_t>(config.max_candidates, borders.size()));
    for (size_t i = 0; i < examined; ++i) {
      std::optional<Candidate> c = config.box_shape == BoxShape::Quad
                                       ? quad_candidate(borders[i], ctx)
                                       : polygon_candidate(borders[i], ctx);
      if (!c) continue;
      // Box and score are added together, so equal indices belong to the same candidate.
      boxes.push_back(std::move(c->polygon));
      scores.push_back(c->score);
    }
    // Added even when nothing was found, which keeps the lists aligned with the shape records.
    out.boxes.push_back(std::move(boxes));
    out.scores.push_back(std::move(scores));
  }
  return out;
}

Result<DBPostProcessOutput> boxes_from_prediction(const DBPostProcessConfig& config,
                                                  const Array4& maps,
                                                  std::vector<DetShapeInfo> shapes,
                                                  std::optional<DBThresholds> override_thresholds) {
  return boxes_from_prediction(config, maps.view(), std::move(shapes), override_thresholds);
}

}  // namespace vorn_ocr_core
