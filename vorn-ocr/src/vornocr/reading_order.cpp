/*
 * Puts detected boxes into reading order by sorting light entries, each a pair of precomputed keys
 * and a pointer, and copying the polygons once at the end. Seal text is sorted by top alone. Other
 * text is sorted by top and left, then a second pass reorders neighbours on nearly the same line.
 */
#include "vornocr/reading_order.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

#include "vornocr/task_config.h"

namespace vorn_ocr {
namespace {

using vorn_ocr_core::Polygon;

struct Keys {
  float top;
  float left;
};

// Starts at +inf and takes a coordinate only when it compares below, so NaN never enters.
Keys keys_of(const Polygon& p) {
  if (p.empty()) return {0.0f, 0.0f};
  // A box whose points are all NaN keeps infinite keys and so sorts last.
  Keys k{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
  for (const auto& pt : p) {
    if (pt.y < k.top) k.top = pt.y;
    if (pt.x < k.left) k.left = pt.x;
  }
  return k;
}

// Borrows the polygon from the caller's span, which must outlive the entry.
struct Entry {
  Keys keys;
  const Polygon* box;
};

std::vector<Entry> entries_of(std::span<const Polygon> boxes) {
  std::vector<Entry> entries;
  entries.reserve(boxes.size());
  for (const auto& b : boxes) entries.push_back({keys_of(b), &b});
  return entries;
}

std::vector<Polygon> copy_in_order(const std::vector<Entry>& entries) {
  std::vector<Polygon> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(*e.box);
  return out;
}

}  // namespace

std::vector<Polygon> sort_reading_order(const std::optional<std::string>& text_type,
                                        std::span<const Polygon> boxes) {
  if (boxes.empty()) return {};
  if (text_type_is_seal_lowercase(text_type)) return sort_polygons_by_top(boxes);
  return sort_boxes_top_left(boxes);
}

std::vector<Polygon> sort_polygons_by_top(std::span<const Polygon> boxes) {
  auto entries = entries_of(boxes);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.keys.top < b.keys.top; });
  return copy_in_order(entries);
}

std::vector<Polygon> sort_boxes_top_left(std::span<const Polygon> boxes) {
  auto entries = entries_of(boxes);
  // Tops are compared exactly because a tolerance would not give a consistent order: with tops 0,
  // 6 and 12, neighbours would match but the ends would not.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.keys.top < b.keys.top || (a.keys.top == b.keys.top && a.keys.left < b.keys.left);
  });
  // The keys travel with their boxes, so each comparison sees the boxes now at j and j + 1.
  const size_t n = entries.size();
  // Tops 100, 104, 108 with lefts 300, 200, 100 end up fully reversed: the second box passes the
  // first, then the third passes both. Writing i + 1 < n avoids wrapping on an empty list.
  for (size_t i = 0; i + 1 < n; ++i) {
    for (size_t j = i;; --j) {
      const Keys& a = entries[j].keys;
      const Keys& b = entries[j + 1].keys;
      // The absolute difference matters because earlier swaps can leave a larger top in front. A
      // gap of exactly 10 or equal lefts stop the move.
      if (!(std::fabs(b.top - a.top) < kSameLineTolerance && b.left < a.left)) break;
      std::swap(entries[j], entries[j + 1]);
      // Leaves before --j could wrap the unsigned index.
      if (j == 0) break;
    }
  }
  return copy_in_order(entries);
}

}  // namespace vorn_ocr
