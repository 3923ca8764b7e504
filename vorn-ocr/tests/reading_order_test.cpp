#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "vornocr/reading_order.h"

using namespace vorn_ocr;
using vorn_ocr_core::Point;
using vorn_ocr_core::Polygon;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// A four-point box with the given top-left corner; `tag` sets the width so that boxes with
// equal keys stay distinguishable.
Polygon box(float top, float left, float tag = 0) {
  const float right = left + 20 + tag;
  const float bottom = top + 5;
  return {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
}

bool same(float a, float b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

// The input positions of the result's boxes; -1 for a box not found in the input.
std::vector<int> order_of(const std::vector<Polygon>& input, const std::vector<Polygon>& result) {
  std::vector<int> order;
  for (const auto& r : result) {
    int found = -1;
    for (size_t i = 0; i < input.size(); ++i) {
      if (input[i].size() == r.size() &&
          std::equal(r.begin(), r.end(), input[i].begin(), [](const Point& a, const Point& b) {
            return same(a.x, b.x) && same(a.y, b.y);
          })) {
        found = static_cast<int>(i);
        break;
      }
    }
    order.push_back(found);
  }
  return order;
}

struct Case {
  const char* name;
  std::optional<std::string> text_type;
  std::vector<Polygon> boxes;
  std::vector<int> expected;
};

}  // namespace

TEST(ReadingOrder, Cases) {
  const Polygon no_points;
  const std::vector<Case> cases = {
      {"empty", std::nullopt, {}, {}},
      {"empty seal", "seal", {}, {}},
      {"one box", std::nullopt, {box(3, 4)}, {0}},
      {"rows top to bottom", std::nullopt, {box(50, 0), box(0, 0), box(100, 0)}, {1, 0, 2}},
      {"equal tops by left", std::nullopt, {box(0, 30), box(0, 10), box(0, 20)}, {1, 2, 0}},
      // 5 < 10 and 50 < 300: same line, the left box first.
      {"near line swapped", std::nullopt, {box(100, 300), box(105, 50)}, {1, 0}},
      // A difference of exactly 10 is another line.
      {"ten apart not swapped", std::nullopt, {box(100, 300), box(110, 50)}, {0, 1}},
      {"just under ten swapped", std::nullopt, {box(100, 300), box(109.99f, 50)}, {1, 0}},
      // A-B swap, then A-C differ by 16 and the pass stops.
      {"swap then stop", std::nullopt, {box(0, 30), box(8, 20), box(16, 10)}, {1, 0, 2}},
      // C moves left past A and then past B, one neighbour at a time.
      {"moves past two", std::nullopt, {box(0, 100), box(3, 50), box(6, 10)}, {2, 1, 0}},
      // C may pass B (9 apart) but not A (18 apart), although C starts left of A.
      {"neighbours only", std::nullopt, {box(0, 50), box(9, 100), box(18, 10)}, {0, 2, 1}},
      {"equal keys keep input order",
       std::nullopt,
       {box(7, 7, 1), box(7, 7, 2), box(7, 7, 3)},
       {0, 1, 2}},
      {"equal lefts near line not swapped", std::nullopt, {box(0, 40, 1), box(4, 40, 2)}, {0, 1}},
      // A box without points has top = left = 0.
      {"no points as origin", std::nullopt, {box(5, 5), no_points, box(0, -1)}, {2, 1, 0}},
      // NaN coordinates are passed over, even as the first point.
      {"nan points skipped",
       std::nullopt,
       {box(20, 0), Polygon{{kNaN, kNaN}, {0, 10}, {20, 10}, {20, 15}}, box(40, 0)},
       {1, 0, 2}},
      // A box of only NaN coordinates has infinite keys and goes last, untouched by the pass.
      {"all nan last",
       std::nullopt,
       {Polygon{{kNaN, kNaN}, {kNaN, kNaN}}, box(1000, 5), box(1004, 1)},
       {2, 1, 0}},
      {"general text type", "general", {box(100, 300), box(105, 50)}, {1, 0}},
      {"table text type", "table", {box(100, 300), box(105, 50)}, {1, 0}},
      // Seal: by top only, equal tops in detection order, no neighbour pass.
      {"seal by top", "seal", {box(105, 50), box(100, 300), box(0, 999)}, {2, 1, 0}},
      {"seal no pass", "seal", {box(100, 300), box(105, 50)}, {0, 1}},
      {"seal equal tops keep order", "SEAL", {box(10, 300), box(10, 50), box(10, 100)}, {0, 1, 2}},
      {"seal any case", "Seal", {box(100, 300), box(105, 50)}, {0, 1}},
      // Only the lower-cased text counts: "seal " is general text.
      {"not quite seal", "seal ", {box(100, 300), box(105, 50)}, {1, 0}},
      // Seal polygons of many points are copied whole.
      {"seal polygons",
       "seal",
       {Polygon{{0, 50}, {10, 40}, {20, 50}, {20, 60}, {10, 70}, {0, 60}},
        Polygon{{5, 10}, {9, 12}, {7, 14}}},
       {1, 0}},
  };

  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::vector<Polygon> input = tc.boxes;
    const auto result = sort_reading_order(tc.text_type, input);
    EXPECT_EQ(order_of(input, result), tc.expected);
    ASSERT_EQ(result.size(), input.size());
  }
}

// The two orders are also callable directly; each must answer every box exactly once.
TEST(ReadingOrder, DirectSorts) {
  const std::vector<Polygon> boxes = {box(100, 300), box(105, 50), box(0, 10), box(100, 20)};
  EXPECT_EQ(order_of(boxes, sort_polygons_by_top(boxes)), (std::vector<int>{2, 0, 3, 1}));
  // Sorted: (0,10), (100,20), (100,300), (105,50); the pass moves (105,50) past (100,300) only.
  EXPECT_EQ(order_of(boxes, sort_boxes_top_left(boxes)), (std::vector<int>{2, 3, 1, 0}));
}
