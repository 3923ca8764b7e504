/*
 * Finds the outlines of connected foreground regions and of their holes in one raster scan. The
 * scan works on a signed label image that it shares with the tracer: 0 is background, 1 is
 * untouched foreground, and other values carry the number of a border that passed through.
 * Whenever a pixel qualifies as a border start, the tracer walks that border and relabels its
 * pixels, which keeps the scan from starting the same border again. The last label met in a row
 * tells which border encloses the next one.
 */
#include "processors/detection/border_following.h"

#include <cstdlib>
#include <limits>

namespace vorn_ocr_core {
namespace {

// Neighbour directions in clockwise order (y grows downward): W, NW, N, NE, E, SE, S, SW.
constexpr int kDx[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
constexpr int kDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};
constexpr int kEast = 4;

// Direction index of a unit offset (dx, dy), both in -1..1 and not both 0.
int direction_of(int dx, int dy) {
  // Indexed row by row over the 3 x 3 neighbourhood, with -1 for the centre: offset (1, 0) reads
  // entry 5, which is direction 4, east.
  static constexpr int kTable[9] = {1, 2, 3, 0, -1, 4, 7, 6, 5};
  return kTable[(dy + 1) * 3 + (dx + 1)];
}

class Tracer {
 public:
  Tracer(std::vector<int32_t>& labels, int32_t width, int32_t height)
      : labels_(labels), width_(width), height_(height) {}

  int32_t at(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    return labels_[index(x, y)];
  }
  // Has no bounds check, unlike at(), so it may only be given pixels already known to be
  // foreground.
  int32_t& label(PixelPos p) { return labels_[index(p.x, p.y)]; }

  // Follows one border from `start`, whose background neighbour `prev` it was entered from,
  // and marks its pixels with ±nbd.
  std::vector<PixelPos> follow(PixelPos start, PixelPos prev, int32_t nbd) {
    std::vector<PixelPos> points;
    const int d0 = direction_of(prev.x - start.x, prev.y - start.y);
    PixelPos p1{};
    bool found = false;
    for (int k = 0; k < 8 && !found; ++k) {
      const int d = (d0 + k) % 8;
      if (at(start.x + kDx[d], start.y + kDy[d]) != 0) {
        p1 = {start.x + kDx[d], start.y + kDy[d]};
        found = true;
      }
    }
    if (!found) {
      // An isolated pixel has no neighbour to walk to. The negative label stops the scan from
      // starting a hole border on it as well.
      label(start) = -nbd;
      points.push_back(start);
      return points;
    }

    // A trace visits each (pixel, direction) state at most once, so this bound is never
    // reached; it only guarantees termination.
    const size_t max_steps = static_cast<size_t>(width_) * static_cast<size_t>(height_) * 8 + 8;
    PixelPos p2 = p1;
    PixelPos p3 = start;
    for (size_t step = 0; step < max_steps; ++step) {
      points.push_back(p3);
      const int back = direction_of(p2.x - p3.x, p2.y - p3.y);
      bool east_examined = false;
      PixelPos p4 = p2;
      for (int k = 1; k <= 8; ++k) {
        // Adding 16 keeps the operand of % non-negative: back = 0 and k = 1 gives 15 % 8 = 7,
        // southwest.
        const int d = (back - k + 16) % 8;  // counter-clockwise, ending with `back` itself
        const PixelPos q{p3.x + kDx[d], p3.y + kDy[d]};
        if (at(q.x, q.y) != 0) {
          p4 = q;
          break;
        }
        if (d == kEast) east_examined = true;
      }
      int32_t& l3 = label(p3);
      // A negative label marks a pixel whose right side was seen as background, or which lies in
      // the last column; the scan starts no further border there. Otherwise only a label of 1 is
      // replaced, so the number of an earlier border survives.
      if (east_examined || p3.x + 1 == width_) {
        l3 = -nbd;
      } else if (l3 == 1) {
        l3 = nbd;
      }
      // Being back at the start is not enough, because a border can pass through it several times.
      // The walk ends only when it would also repeat its first step.
      if (p4 == start && p3 == p1) break;
      p2 = p3;
      p3 = p4;
    }
    return points;
  }

 private:
  size_t index(int32_t x, int32_t y) const {
    return static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x);
  }

  std::vector<int32_t>& labels_;
  int32_t width_;
  int32_t height_;
};

}  // namespace

std::vector<Border> find_borders(std::span<const uint8_t> bitmap, size_t width, size_t height) {
  constexpr size_t kMaxSide = static_cast<size_t>(std::numeric_limits<int32_t>::max()) - 1;
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return {};
  // Dividing instead of multiplying keeps the size check itself from overflowing.
  if (bitmap.size() / width < height) return {};

  const size_t count = width * height;
  std::vector<int32_t> labels(count);
  for (size_t i = 0; i < count; ++i) labels[i] = bitmap[i] > 0 ? 1 : 0;

  const auto W = static_cast<int32_t>(width);
  const auto H = static_cast<int32_t>(height);
  Tracer tracer(labels, W, H);
  std::vector<Border> borders;
  int32_t nbd = 1;
  for (int32_t y = 0; y < H; ++y) {
    // Reset on each row; 1 stands for the image frame, which has no entry in the list.
    int32_t lnbd = 1;
    for (int32_t x = 0; x < W; ++x) {
      const int32_t v = tracer.at(x, y);
      if (v == 0) continue;

      bool starts = false;
      BorderKind kind = BorderKind::Outer;
      PixelPos prev{};
      if (v == 1 && x > 0 && tracer.at(x - 1, y) == 0) {
        starts = true;
        prev = {x - 1, y};
      } else if (v > 0 && x + 1 < W && tracer.at(x + 1, y) == 0) {
        starts = true;
        kind = BorderKind::Hole;
        prev = {x + 1, y};
        // A hole that starts on a pixel already labelled by another border takes that border as
        // its reference for the parent.
        if (v > 1) lnbd = v;
      }

      if (starts) {
        // Border numbers are labels; stop rather than overflow them.
        if (nbd == std::numeric_limits<int32_t>::max()) return borders;
        ++nbd;
        Border border;
        border.kind = kind;
        if (lnbd > 1) {
          // Numbering starts at 2, so border number n is stored at index n - 2. A reference border
          // of the other kind is the parent; one of the same kind is a sibling and shares its
          // parent.
          const auto b = static_cast<size_t>(lnbd - 2);
          const bool b_outer = borders[b].kind == BorderKind::Outer;
          border.parent =
              (kind == BorderKind::Outer) != b_outer ? std::optional<size_t>(b) : borders[b].parent;
        }
        border.points = tracer.follow({x, y}, prev, nbd);
        borders.push_back(std::move(border));
      }

      // Read again because the trace may just have relabelled this pixel. The sign is dropped
      // since only the border number matters here.
      const int32_t after = tracer.at(x, y);
      if (after != 1) lnbd = std::abs(after);
    }
  }
  return borders;
}

}  // namespace vorn_ocr_core
