/*
 * Cuts text boxes out of an RGB image as separate crops. Four-point boxes with exactly
 * axis-parallel sides are plain row copies, and other four-point boxes are straightened by a
 * perspective warp; polygons with a different point count get their bounding rectangle. Bounds are
 * clamped to the image and checked for emptiness before pixels are copied. The single-box
 * functions report failure through Result, which crop_region turns into a null entry.
 */
#include "processors/geometry/crop.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/log.h"
#include "core/numeric.h"
#include "core/parallel.h"
#include "processors/geometry/perspective.h"

namespace vorn_ocr_core {
namespace {

constexpr std::string_view kLogTarget = "vorn_ocr_core::utils::transform";

// Starts inverted, so with no usable coordinate the minimum stays above the maximum.
struct Extent {
  float min_x = std::numeric_limits<float>::infinity();
  float min_y = std::numeric_limits<float>::infinity();
  float max_x = -std::numeric_limits<float>::infinity();
  float max_y = -std::numeric_limits<float>::infinity();
};

// fmin/fmax ignore a NaN coordinate.
Extent extent_of(std::span<const Point> points) {
  Extent e;
  for (const Point& p : points) {
    e.min_x = std::fmin(e.min_x, p.x);
    e.min_y = std::fmin(e.min_y, p.y);
    e.max_x = std::fmax(e.max_x, p.x);
    e.max_y = std::fmax(e.max_y, p.y);
  }
  return e;
}

// Half-open: x1 and y1 are one past the last column and row. empty() also covers inverted bounds,
// whose unsigned differences would wrap to huge sizes in copy_rect.
struct Rect {
  uint32_t x0, y0, x1, y1;
  bool empty() const { return !(x1 > x0 && y1 > y0); }
};

// Clamped to the image in integers: a float cannot hold every width above 2^24, and a bound
// rounded up past the last column or row would make the copy read outside the image.
Rect quad_bounds(const RgbImage& image, std::span<const Point> box) {
  const Extent e = extent_of(box);
  return {std::min(saturating_cast<uint32_t>(std::max(e.min_x, 0.0f)), image.width),
          std::min(saturating_cast<uint32_t>(std::max(e.min_y, 0.0f)), image.height),
          std::min(saturating_cast<uint32_t>(e.max_x), image.width),
          std::min(saturating_cast<uint32_t>(e.max_y), image.height)};
}

// The caller guarantees a non-empty rectangle inside the image.
RgbImage copy_rect(const RgbImage& image, const Rect& r) {
  RgbImage out(r.x1 - r.x0, r.y1 - r.y0);
  const size_t bytes = out.row_bytes();
  for (uint32_t y = r.y0; y < r.y1; ++y) {
    std::memcpy(out.pixel(0, y - r.y0), image.pixel(r.x0, y), bytes);
  }
  return out;
}

// A zeroed image, or nullopt when its size cannot be represented or allocated.
std::optional<RgbImage> try_allocate(uint32_t w, uint32_t h) {
  const size_t pixels = size_t{w} * h;
  // Dividing the limit by the 3 bytes per pixel, rather than multiplying the count, keeps the test
  // itself from overflowing.
  if (pixels > static_cast<size_t>(std::numeric_limits<ptrdiff_t>::max()) / 3) return std::nullopt;
  try {
    return RgbImage(w, h);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
}

// Quarter turn counter-clockwise: (x, y) -> (y, w - 1 - x).
std::optional<RgbImage> rotate_ccw(const RgbImage& src) {
  auto out = try_allocate(src.height, src.width);
  if (!out) return std::nullopt;
  for (uint32_t oy = 0; oy < out->height; ++oy) {
    // Output row 0 reads the source's last column from top to bottom. In a source 2 wide and 3
    // high, pixel (1, 0) lands at (0, 0) of an output 3 wide and 2 high.
    const uint32_t sx = src.width - 1 - oy;
    uint8_t* dst = out->pixel(0, oy);
    for (uint32_t ox = 0; ox < out->width; ++ox) {
      std::memcpy(dst + size_t{ox} * 3, src.pixel(sx, ox), 3);
    }
  }
  return out;
}

// The first alternative has p[0]-p[1] horizontal, the second has it vertical, so the starting
// corner and the direction of travel do not matter. Equality is exact: a corner off by a fraction
// of a pixel sends the box to the warp, and so does a NaN.
bool is_axis_aligned(std::span<const Point> p) {
  return (p[0].y == p[1].y && p[2].y == p[3].y && p[0].x == p[3].x && p[1].x == p[2].x) ||
         (p[0].x == p[1].x && p[2].x == p[3].x && p[0].y == p[3].y && p[1].y == p[2].y);
}

EngineError too_large(uint32_t w, uint32_t h) {
  return invalid_input("Crop dimensions too large: " + std::to_string(w) + "x" + std::to_string(h));
}

}  // namespace

// Insertion sort, suited to a handful of points. The strict comparison keeps points with equal x
// in their given order.
void sort_points_by_x(std::span<Point> points) {
  for (size_t i = 1; i < points.size(); ++i) {
    for (size_t j = i; j > 0 && points[j - 1].x > points[j].x; --j) {
      std::swap(points[j - 1], points[j]);
    }
  }
}

std::vector<SharedImage> crop_region(const RgbImage& image, std::span<const Polygon> boxes) {
  std::vector<SharedImage> crops;
  crops.reserve(boxes.size());
  for (const Polygon& box : boxes) {
    Result<RgbImage> crop =
        box.size() == 4 ? crop_quad_box(image, box) : crop_polygon_bounds(image, box);
    // A failed crop still takes its slot, so crops[i] belongs to boxes[i]. The error itself is not
    // passed on.
    crops.push_back(crop ? share_image(std::move(crop).value()) : nullptr);
  }
  return crops;
}

Result<RgbImage> crop_quad_box(const RgbImage& image, std::span<const Point> box) {
  if (box.size() != 4) {
    return image_processing_error("Bounding box must have exactly 4 points, got " +
                                  std::to_string(box.size()));
  }
  if (is_axis_aligned(box)) {
    const Rect r = quad_bounds(image, box);
    // An empty rectangle falls through to crop_quad, which computes the same bounds and returns
    // the error. A box copied here keeps its orientation, since the quarter turn for tall crops
    // belongs to crop_quad.
    if (!r.empty()) return copy_rect(image, r);
  }
  return crop_quad(image, box);
}

Result<RgbImage> crop_polygon_bounds(const RgbImage& image, std::span<const Point> points) {
  if (points.empty()) return image_processing_error("Empty bounding box");
  const Extent e = extent_of(points);
  // The guard keeps width - 1 from wrapping on an empty image; x1 is then 0 and the region is
  // rejected.
  const uint32_t last_x = image.width == 0 ? 0 : image.width - 1;
  const uint32_t last_y = image.height == 0 ? 0 : image.height - 1;
  // The start is held to the last column and row, unlike in quad_bounds. For an image 100 wide,
  // points spanning x 200 to 250 give columns 99 to 100, a strip one pixel wide, where quad_bounds
  // gives an empty rectangle.
  const Rect r{std::min(saturating_cast<uint32_t>(std::max(e.min_x, 0.0f)), last_x),
               std::min(saturating_cast<uint32_t>(std::max(e.min_y, 0.0f)), last_y),
               std::min(saturating_cast<uint32_t>(e.max_x), image.width),
               std::min(saturating_cast<uint32_t>(e.max_y), image.height)};
  if (r.empty()) {
    return image_processing_error("Invalid crop region: (" + std::to_string(r.x0) + ", " +
                                  std::to_string(r.y0) + ") to (" + std::to_string(r.x1) + ", " +
                                  std::to_string(r.y1) + ")");
  }
  return copy_rect(image, r);
}

Result<RgbImage> crop_quad(const RgbImage& image, std::span<const Point> box) {
  if (box.size() != 4) return invalid_input("Box must contain exactly 4 points");
  const Rect r = quad_bounds(image, box);
  if (r.empty()) return invalid_input("Invalid crop region");
  // Sampling reads only this copy, never pixels outside the box's bounding rectangle.
  const RgbImage region = copy_rect(image, r);

  std::array<Point, 4> pts;
  for (size_t i = 0; i < 4; ++i) {
    // Moves the corners into the coordinates of `region`. Corners outside the image stay outside
    // it, as only the rectangle was clamped.
    pts[i] = {box[i].x - static_cast<float>(r.x0), box[i].y - static_cast<float>(r.y0)};
  }
  std::array<Point, 4> s = pts;
  sort_points_by_x(s);
  // The two leftmost points form the left edge and the other two the right; within each pair the
  // smaller y is the top. Corners (10,20), (50,10), (55,30), (15,40) give the left pair (10,20),
  // (15,40) and the right pair (50,10), (55,30), whatever order they arrive in.
  const auto [tl, bl] = s[0].y > s[1].y ? std::pair{s[1], s[0]} : std::pair{s[0], s[1]};
  const auto [tr, br] = s[2].y > s[3].y ? std::pair{s[3], s[2]} : std::pair{s[2], s[3]};

  const auto dist = [](Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); };
  // The longer of each pair of opposite edges sets the size, so the longer edge is not shrunk. The
  // corners above give edges of about 41.2 and 20.6, hence a 41 x 21 crop.
  const uint32_t w = saturating_round<uint32_t>(std::fmax(dist(tl, tr), dist(br, bl)));
  const uint32_t h = saturating_round<uint32_t>(std::fmax(dist(tl, bl), dist(tr, br)));
  if (w == 0 || h == 0) return invalid_input("Invalid crop dimensions");

  const float fw = static_cast<float>(w);
  const float fh = static_cast<float>(h);
  // Both lists must run in the same order, clockwise from the top-left, or the crop comes out
  // mirrored or twisted.
  const auto m = perspective_transform({tl, tr, br, bl}, {Point{0, 0}, {fw, 0}, {fw, fh}, {0, fh}});
  if (!m) return invalid_input("Cannot solve perspective transformation");
  // The transform leads from the region to the crop, but filling goes through the crop's pixels
  // and needs the way back.
  const auto inverse = invert_matrix3(*m);
  if (!inverse) return invalid_input("Cannot invert transformation matrix");

  std::optional<RgbImage> out = try_allocate(w, h);
  if (!out) return too_large(w, h);
  const size_t row_bytes = out->row_bytes();
  // Each call writes one row's slice of the output and only reads the region and matrix, so rows
  // can be filled in parallel.
  const auto fill_row = [&](size_t y) {
    warp_rows(*inverse, region, static_cast<uint32_t>(y), w,
              std::span<uint8_t>(out->data.data() + y * row_bytes, row_bytes));
  };
  if (h >= 2) {
    parallel_for(h, fill_row);
  } else {
    fill_row(0);
  }

  // Tall crops are laid on their side: 20 x 30 just meets the factor and becomes 30 x 20, while 20
  // x 29 stays upright.
  if (fh >= 1.5f * fw) {
    if (log::enabled(log::Level::Debug)) {
      log::emit(
          log::Level::Debug, kLogTarget,
          "Rotating image due to aspect ratio: " + std::to_string(w) + "x" + std::to_string(h));
    }
    std::optional<RgbImage> turned = rotate_ccw(*out);
    if (!turned) return too_large(h, w);
    return std::move(*turned);
  }
  // The image sits inside an optional, so without the explicit move the return would copy the
  // pixels.
  return std::move(*out);
}

}  // namespace vorn_ocr_core
