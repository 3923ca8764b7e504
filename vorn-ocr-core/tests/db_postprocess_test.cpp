#include "processors/detection/db_postprocess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/parallel.h"
#include "support/log_sink.h"

using namespace vorn_ocr_core;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

Array4 maps_of(size_t images, size_t h, size_t w, size_t channels = 1) {
  return Array4::zeros({images, channels, h, w});
}

// Fills columns x0..x1 and rows y0..y1 (inclusive) of image k's map.
void fill(Array4& maps, size_t k, size_t x0, size_t y0, size_t x1, size_t y1, float v) {
  for (size_t y = y0; y <= y1; ++y)
    for (size_t x = x0; x <= x1; ++x) maps(k, size_t{0}, y, x) = v;
}

DetShapeInfo shape(float h, float w) {
  return {h, w, 1, 1};
}

DBPostProcessConfig quad_config() {
  DBPostProcessConfig c;
  c.max_candidates = 1000;
  c.score_threshold = 0.3f;
  c.box_threshold = 0.6f;
  c.unclip_ratio = 1.5f;
  c.min_box_side = 3.0f;
  return c;
}

DBPostProcessOutput run(const DBPostProcessConfig& c, const Array4& maps,
                        std::vector<DetShapeInfo> shapes,
                        std::optional<DBThresholds> t = std::nullopt) {
  Result<DBPostProcessOutput> r = boxes_from_prediction(c, maps, std::move(shapes), t);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
  return r.ok() ? std::move(r).value() : DBPostProcessOutput{};
}

std::string describe(const Polygon& p) {
  std::string s;
  for (const Point& q : p) s += "(" + std::to_string(q.x) + ", " + std::to_string(q.y) + ") ";
  return s;
}

// Even-odd point-in-polygon test.
bool inside(const Polygon& poly, Point p) {
  bool in = false;
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const Point a = poly[i], b = poly[j];
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) in = !in;
  }
  return in;
}

}  // namespace

// A 20 × 10 block (pixel centres 10..29, 5..14) grows by delta = 171 × 1.5 / 56 ≈ 4.58 on
// every side; with ratio 1 the corners round to whole pixels.
TEST(BoxesFromPrediction, RectangleBlockGivesUnclippedBox) {
  Array4 maps = maps_of(1, 40, 64);
  fill(maps, 0, 10, 5, 29, 14, 0.875f);
  const DBPostProcessOutput out = run(quad_config(), maps, {shape(40, 64)});
  ASSERT_EQ(out.boxes.size(), 1u);
  ASSERT_EQ(out.boxes[0].size(), 1u);
  EXPECT_EQ(out.boxes[0][0], (Polygon{{5, 0}, {34, 0}, {34, 19}, {5, 19}}))
      << describe(out.boxes[0][0]);
  ASSERT_EQ(out.scores[0].size(), 1u);
  EXPECT_EQ(out.scores[0][0], 0.875f);
}

// Boxes map to the source through src size / map size, then round and clamp; the clamp is
// to the source width and height themselves, so a box at the right edge reaches x = 100.
TEST(BoxesFromPrediction, ScalesAndClampsToSource) {
  Array4 maps = maps_of(1, 40, 64);
  fill(maps, 0, 10, 5, 29, 14, 0.875f);
  const DBPostProcessOutput doubled = run(quad_config(), maps, {shape(80, 128)});
  ASSERT_EQ(doubled.boxes[0].size(), 1u);
  EXPECT_EQ(doubled.boxes[0][0], (Polygon{{11, 1}, {67, 1}, {67, 37}, {11, 37}}))
      << describe(doubled.boxes[0][0]);

  Array4 edge = maps_of(1, 40, 100);
  fill(edge, 0, 80, 10, 99, 20, 0.875f);
  const DBPostProcessOutput clamped = run(quad_config(), edge, {shape(40, 100)});
  ASSERT_EQ(clamped.boxes[0].size(), 1u);
  const Polygon& b = clamped.boxes[0][0];
  EXPECT_EQ(b[1].x, 100.0f) << describe(b);
  EXPECT_EQ(b[2].x, 100.0f) << describe(b);
}

// A tiny image was padded onto a 32 × 32 canvas at its top-left; its boxes must be mapped
// through the canvas, not squashed by src / map, and then clamped to the image.
TEST(BoxesFromPrediction, TinyPaddedImagesMapThroughTheCanvas) {
  struct Case {
    const char* name;
    float src_w, src_h;
    size_t x0, y0, x1, y1;  // block in the 32 × 32 map
    Polygon expected;
  };
  const std::vector<Case> cases = {
      // delta = 21 × 1.5 / 20 = 1.575 around pixel centres 4..11 × 2..5.
      {"padded 20x10", 20, 10, 4, 2, 11, 5, {{2, 0}, {13, 0}, {13, 7}, {2, 7}}},
      // The map point (16, 16) lies in the padding below the image: y clamps to 10.
      {"padded 20x10, block in the padding",
       20,
       10,
       12,
       12,
       19,
       19,
       {{9, 9}, {20, 9}, {20, 10}, {9, 10}}},
      // 40 + 24 > 63 was not padded: src / map ratios 1.25 and 0.75.
      {"unpadded 40x24", 40, 24, 4, 2, 11, 5, {{3, 0}, {16, 0}, {16, 5}, {3, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Array4 maps = maps_of(1, 32, 32);
    fill(maps, 0, c.x0, c.y0, c.x1, c.y1, 0.875f);
    DetShapeInfo info = shape(c.src_h, c.src_w);
    if (c.src_w + c.src_h <= 63) info.canvas_h = info.canvas_w = 32;  // as the resize records it
    const DBPostProcessOutput out = run(quad_config(), maps, {info});
    ASSERT_EQ(out.boxes[0].size(), 1u);
    EXPECT_EQ(out.boxes[0][0], c.expected) << describe(out.boxes[0][0]);
  }
}

TEST(BoxesFromPrediction, ThresholdEqualities) {
  DBPostProcessConfig c = quad_config();
  Array4 maps = maps_of(1, 40, 64);
  // A map value equal to the score threshold is background.
  fill(maps, 0, 10, 5, 29, 14, 0.3f);
  EXPECT_TRUE(run(c, maps, {shape(40, 64)}).boxes[0].empty());

  // A score equal to the box threshold is kept; just above it, dropped.
  fill(maps, 0, 10, 5, 29, 14, 0.75f);
  c.box_threshold = 0.75f;
  EXPECT_EQ(run(c, maps, {shape(40, 64)}).boxes[0].size(), 1u);
  c.box_threshold = std::nextafter(0.75f, 1.0f);
  EXPECT_TRUE(run(c, maps, {shape(40, 64)}).boxes[0].empty());
}

// The override triple replaces all three configured thresholds.
TEST(BoxesFromPrediction, OverrideReplacesConfiguredThresholds) {
  DBPostProcessConfig c = quad_config();
  c.score_threshold = 0.95f;
  c.box_threshold = 0.99f;
  c.unclip_ratio = 0.0f;
  Array4 maps = maps_of(1, 40, 64);
  fill(maps, 0, 10, 5, 29, 14, 0.875f);
  EXPECT_TRUE(run(c, maps, {shape(40, 64)}).boxes[0].empty());
  const DBPostProcessOutput out = run(c, maps, {shape(40, 64)}, DBThresholds{0.3f, 0.6f, 1.5f});
  ASSERT_EQ(out.boxes[0].size(), 1u);
  EXPECT_EQ(out.boxes[0][0], (Polygon{{5, 0}, {34, 0}, {34, 19}, {5, 19}}));
}

// Every image keeps its entry, even with nothing found, and images do not leak into each other.
TEST(BoxesFromPrediction, OneEntryPerShapeRecord) {
  Array4 maps = maps_of(3, 40, 64);
  fill(maps, 1, 10, 5, 29, 14, 0.875f);
  const DBPostProcessOutput out = run(quad_config(), maps, {shape(40, 64), shape(40, 64)});
  ASSERT_EQ(out.boxes.size(), 2u);
  ASSERT_EQ(out.scores.size(), 2u);
  EXPECT_TRUE(out.boxes[0].empty());
  EXPECT_TRUE(out.scores[0].empty());
  EXPECT_EQ(out.boxes[1].size(), 1u);
  EXPECT_EQ(out.scores[1].size(), 1u);
  EXPECT_TRUE(run(quad_config(), maps, {}).boxes.empty());
}

// Only channel 0 is the map, and any strides must be honoured.
TEST(BoxesFromPrediction, ChannelZeroAndStridedViews) {
  Array4 maps = maps_of(1, 40, 64, 2);
  fill(maps, 0, 10, 5, 29, 14, 0.875f);
  for (size_t y = 0; y < 40; ++y)
    for (size_t x = 0; x < 64; ++x) maps(size_t{0}, size_t{1}, y, x) = 1.0f;
  const DBPostProcessOutput plain = run(quad_config(), maps, {shape(40, 64)});
  ASSERT_EQ(plain.boxes[0].size(), 1u);

  // The same map stored transposed (x-major) and read through swapped strides.
  std::vector<float> transposed(64 * 40);
  for (size_t y = 0; y < 40; ++y)
    for (size_t x = 0; x < 64; ++x) transposed[x * 40 + y] = maps(size_t{0}, size_t{0}, y, x);
  const ArrayView<const float, 4> view(transposed.data(), {1, 1, 40, 64}, {2560, 2560, 1, 40});
  Result<DBPostProcessOutput> r = boxes_from_prediction(quad_config(), view, {shape(40, 64)});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->boxes, plain.boxes);
  EXPECT_EQ(r->scores, plain.scores);
}

// Borders are examined in the order found and the limit counts dropped ones: the first
// border (a 2 × 2 block, too small) uses up max_candidates 1.
TEST(BoxesFromPrediction, MaxCandidatesCountsDroppedBorders) {
  Array4 maps = maps_of(1, 40, 64);
  fill(maps, 0, 40, 1, 41, 2, 0.875f);
  fill(maps, 0, 10, 5, 29, 14, 0.875f);
  DBPostProcessConfig c = quad_config();
  c.max_candidates = 1;
  EXPECT_TRUE(run(c, maps, {shape(40, 64)}).boxes[0].empty());
  c.max_candidates = 2;
  EXPECT_EQ(run(c, maps, {shape(40, 64)}).boxes[0].size(), 1u);
}

TEST(BoxesFromPrediction, DegenerateRegionsGiveNoBox) {
  struct Case {
    const char* name;
    size_t x0, y0, x1, y1;
  };
  const std::vector<Case> cases = {
      {"single pixel", 20, 20, 20, 20},
      {"one-pixel line", 10, 20, 40, 20},  // zero area: nothing to unclip
      {"full-width band", 0, 10, 63, 30},  // no border starts
  };
  for (BoxShape s : {BoxShape::Quad, BoxShape::Polygon}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (s == BoxShape::Quad ? " quad" : " polygon"));
      Array4 maps = maps_of(1, 40, 64);
      fill(maps, 0, c.x0, c.y0, c.x1, c.y1, 0.875f);
      DBPostProcessConfig cfg = quad_config();
      cfg.box_shape = s;
      cfg.min_box_side = 0.0f;  // only the degeneracy may drop these
      const DBPostProcessOutput out = run(cfg, maps, {shape(40, 64)});
      EXPECT_TRUE(out.boxes[0].empty());
      EXPECT_TRUE(out.scores[0].empty());
    }
  }
}

// Scoring inside the contour ignores the empty half of a triangle's box.
TEST(BoxesFromPrediction, ContourScoreRegion) {
  Array4 maps = maps_of(1, 40, 64);
  for (size_t y = 5; y <= 30; ++y)
    for (size_t x = 10; x <= 10 + (y - 5); ++x) maps(size_t{0}, size_t{0}, y, x) = 1.0f;
  DBPostProcessConfig c = quad_config();
  c.box_threshold = 0.8f;
  EXPECT_TRUE(run(c, maps, {shape(40, 64)}).boxes[0].empty());
  c.score_region = ScoreRegion::Contour;
  const DBPostProcessOutput out = run(c, maps, {shape(40, 64)});
  ASSERT_EQ(out.boxes[0].size(), 1u);
  EXPECT_GE(out.scores[0][0], 0.8f);
}

// Two blocks one background pixel apart merge into one box only with dilation.
TEST(BoxesFromPrediction, DilationJoinsNearbyBlocks) {
  Array4 maps = maps_of(1, 40, 64);
  fill(maps, 0, 5, 5, 20, 15, 0.875f);
  fill(maps, 0, 22, 5, 40, 15, 0.875f);
  DBPostProcessConfig c = quad_config();
  c.unclip_ratio = 0.5f;  // keep the two boxes from overlapping
  EXPECT_EQ(run(c, maps, {shape(40, 64)}).boxes[0].size(), 2u);
  c.dilate = true;
  EXPECT_EQ(run(c, maps, {shape(40, 64)}).boxes[0].size(), 1u);
}

// Seal text: the unclipped outline itself, with more than 4 points, around the region.
TEST(BoxesFromPrediction, PolygonShapeGivesOffsetOutline) {
  Array4 maps = maps_of(1, 40, 64);
  fill(maps, 0, 10, 5, 29, 14, 0.875f);
  fill(maps, 0, 10, 15, 15, 30, 0.875f);  // an L shape
  DBPostProcessConfig c = quad_config();
  c.box_shape = BoxShape::Polygon;
  const DBPostProcessOutput out = run(c, maps, {shape(40, 64)});
  ASSERT_EQ(out.boxes[0].size(), 1u);
  const Polygon& p = out.boxes[0][0];
  EXPECT_GT(p.size(), 4u);
  EXPECT_EQ(out.scores[0][0], 0.875f);
  for (const Point& q : p) {
    EXPECT_EQ(q.x, std::round(q.x));
    EXPECT_TRUE(q.x >= 0 && q.x <= 64 && q.y >= 0 && q.y <= 40) << describe(p);
  }
  for (Point corner : {Point{10, 5}, Point{29, 5}, Point{29, 14}, Point{15, 30}, Point{10, 30}})
    EXPECT_TRUE(inside(p, corner)) << describe(p);
}

TEST(BoxesFromPrediction, LogsMapAndSourceSize) {
  vorn_ocr_core::testing::ScopedLogSink sink;
  Array4 maps = maps_of(1, 32, 96);
  ASSERT_TRUE(boxes_from_prediction(quad_config(), maps, {shape(30.7f, 90.2f)}).ok());
  const auto events = sink.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Debug);
  EXPECT_EQ(events[0].target, "vorn_ocr_core::processors::db_postprocess");
  EXPECT_EQ(events[0].message, "DBPostProcess: pred 32x96, src 30x90 (dest dimensions)");
}

// Malformed map arrays are refused, not read out of bounds or reported as "no boxes".
TEST(BoxesFromPrediction, MalformedMapsAreInvalidInput) {
  struct Case {
    const char* name;
    Dims<4> dims;
    size_t shapes;
    const char* mentions;
  };
  const std::vector<Case> cases = {
      {"batch shorter than shapes", {1, 1, 32, 32}, 2, "1 entries for 2 shape records"},
      {"no channel", {1, 0, 32, 32}, 1, "no channel"},
      {"zero width", {1, 1, 32, 0}, 1, "32x0"},
      {"zero height", {1, 1, 0, 32}, 1, "0x32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Array4 maps = Array4::zeros(c.dims);
    Result<DBPostProcessOutput> r = boxes_from_prediction(
        quad_config(), maps, std::vector<DetShapeInfo>(c.shapes, shape(32, 32)));
    ASSERT_FALSE(r.ok());
    const auto* inv = r.error().as<EngineError::InvalidInput>();
    ASSERT_NE(inv, nullptr) << r.error().structural();
    EXPECT_NE(inv->message.find(c.mentions), std::string::npos) << inv->message;
  }
}

// The pool must not change a single box or score: the same maps with one thread and with
// every core, on maps large enough for both parallel paths (64+ rows, 8000+ pixel boxes).
TEST(BoxesFromPrediction, ThreadCountDoesNotChangeResults) {
  Array4 maps = maps_of(2, 256, 320);
  for (size_t k = 0; k < 2; ++k)
    for (size_t y = 0; y < 256; ++y)
      for (size_t x = 0; x < 320; ++x) {
        const float v = 0.5f + 0.5f * std::sin(0.05f * static_cast<float>(x + 3 * k)) *
                                   std::cos(0.037f * static_cast<float>(y));
        maps(k, size_t{0}, y, x) = v * (0.9f + 0.1f * std::sin(1.7f * static_cast<float>(x * y)));
      }
  fill(maps, 0, 20, 20, 200, 120, 0.81f);  // a block whose box covers well over 7999 pixels
  for (BoxShape s : {BoxShape::Quad, BoxShape::Polygon}) {
    DBPostProcessConfig c = quad_config();
    c.box_shape = s;
    c.box_threshold = 0.5f;
    DBPostProcessOutput one, many;
    {
      ScopedThreadLimit limit(1);
      one = run(c, maps, {shape(256, 320), shape(512, 640)});
    }
    many = run(c, maps, {shape(256, 320), shape(512, 640)});
    EXPECT_FALSE(one.boxes[0].empty());
    EXPECT_EQ(one.boxes, many.boxes);
    EXPECT_EQ(one.scores, many.scores);
  }
}

TEST(ThresholdMap, StrictAndNaNIsBackground) {
  for (size_t h : {3u, 70u}) {  // the row-by-row path and the pooled path
    Array2 map = Array2::zeros({h, 4});
    map(size_t{1}, size_t{0}) = 0.5f;
    map(size_t{1}, size_t{1}) = std::nextafter(0.5f, 1.0f);
    map(size_t{1}, size_t{2}) = kNaN;
    map(size_t{1}, size_t{3}) = kInf;
    map(h - 1, size_t{3}) = 1.0f;
    const Bitmap b = threshold_map(map.view(), 0.5f);
    ASSERT_EQ(b.pixels.size(), h * 4);
    EXPECT_EQ(b.pixels[4], 0);
    EXPECT_EQ(b.pixels[5], 255);
    EXPECT_EQ(b.pixels[6], 0);
    EXPECT_EQ(b.pixels[7], 255);
    EXPECT_EQ(b.pixels[h * 4 - 1], 255);
    EXPECT_EQ(std::count(b.pixels.begin(), b.pixels.end(), 255), 3);
  }
}

TEST(DilateBitmap, ThreeByThreeSquareInsideTheImage) {
  Bitmap b{std::vector<uint8_t>(5 * 4, 0), 5, 4};
  b.pixels[1 * 5 + 2] = 255;  // (2, 1)
  b.pixels[3 * 5 + 4] = 255;  // (4, 3), a corner
  const Bitmap d = dilate_bitmap(b);
  const std::vector<uint8_t> expected = {
      0, 255, 255, 255, 0,    //
      0, 255, 255, 255, 0,    //
      0, 255, 255, 255, 255,  //
      0, 0,   0,   255, 255,  //
  };
  EXPECT_EQ(d.pixels, expected);
}

TEST(BoxScore, MeanOverScanLineFill) {
  Array2 map = Array2::zeros({4, 6});
  for (size_t y = 0; y < 4; ++y)
    for (size_t x = 0; x < 6; ++x) map(y, x) = static_cast<float>(x);
  const std::vector<Point> rect = {{0, 0}, {4, 0}, {4, 2}, {0, 2}};
  struct Case {
    const char* name;
    size_t y0, y1, x0, x1;
    float expected;
  };
  const std::vector<Case> cases = {
      // Rows 0 and 1 cross at x = 0 and 4: columns 0..3 (row 2's scan line 2.5 misses).
      {"whole box", 0, 3, 0, 5, 1.5f},          {"columns cut at x1", 0, 3, 0, 2, 0.5f},
      {"columns cut at x0", 0, 3, 2, 5, 2.5f},  {"rows past the map", 3, 100, 0, 5, 0.0f},
      {"empty column range", 0, 3, 4, 4, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(box_score(map.view(), rect, c.y0, c.y1, c.x0, c.x1), c.expected);
  }
  EXPECT_EQ(box_score(map.view(), std::vector<Point>{}, 0, 3, 0, 5), 0.0f);
}

TEST(RowScore, CrossingsPairedAndLimitedToTheMap) {
  Array2 map = Array2::zeros({2, 8});
  for (size_t x = 0; x < 8; ++x) map(size_t{0}, x) = 1.0f;
  std::vector<float> scratch = {42.0f, 43.0f};  // stale contents must not count
  // A "U": the scan line at 0.5 crosses four edges, giving the runs 0..1 and 5..6.
  const std::vector<Point> u = {{0, 0}, {2, 0}, {2, 1}, {5, 1}, {5, 0}, {7, 0}, {7, 2}, {0, 2}};
  const RowScore r = row_score(scratch, 0.5f, u, 0, 8, map.view());
  EXPECT_EQ(r.count, 4u);
  EXPECT_EQ(r.sum, 4.0f);
  const RowScore past = row_score(scratch, 2.5f, u, 0, 8, map.view());
  EXPECT_EQ(past.count, 0u);
  // Crossings beyond the map width are cut at W.
  const std::vector<Point> wide = {{-5, 0}, {50, 0}, {50, 2}, {-5, 2}};
  const RowScore cut = row_score(scratch, 0.5f, wide, 0, 100, map.view());
  EXPECT_EQ(cut.count, 8u);
}

TEST(UnclipPolygon, GrowsAroundTheInput) {
  const std::vector<Point> square = {{10, 10}, {20, 10}, {20, 20}, {10, 20}};
  const double delta = 100.0 * 1.5 / 40.0;  // 3.75
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "clockwise" : "counter-clockwise");
    std::vector<Point> in = square;
    if (reversed) std::reverse(in.begin(), in.end());
    const std::vector<Point> out = unclip_polygon(in, 1.5f);
    ASSERT_GT(out.size(), 4u);
    EXPECT_FALSE(out.front() == out.back());
    for (const Point& p : square) EXPECT_TRUE(inside(out, p));
    const std::optional<BoxCorners> b = box_corners(out);
    ASSERT_TRUE(b.has_value());
    EXPECT_NEAR(b->smaller_side, 10 + 2 * delta, 0.05);
    EXPECT_NEAR(b->corners[0].x, 10 - delta, 0.05);
    EXPECT_NEAR(b->corners[0].y, 10 - delta, 0.05);
    EXPECT_NEAR(b->corners[2].x, 20 + delta, 0.05);
    EXPECT_NEAR(b->corners[2].y, 20 + delta, 0.05);
  }
}

// Degenerate input and non-finite or absurd values give no result, never an undefined
// conversion or a runaway offset.
TEST(UnclipPolygon, NoResultCases) {
  const std::vector<Point> square = {{10, 10}, {20, 10}, {20, 20}, {10, 20}};
  struct Case {
    const char* name;
    std::vector<Point> points;
    float ratio;
  };
  const std::vector<Case> cases = {
      {"collinear", {{0, 0}, {5, 0}, {9, 0}}, 1.5f},
      {"repeated point", {{3, 3}, {3, 3}, {3, 3}}, 1.5f},
      {"ratio 0", square, 0.0f},
      {"NaN ratio", square, kNaN},
      {"infinite ratio", square, kInf},
      {"absurd ratio", square, 1e30f},
      {"NaN coordinate", {{10, 10}, {kNaN, 10}, {20, 20}}, 1.5f},
      {"infinite coordinate", {{10, 10}, {kInf, 10}, {20, 20}}, 1.5f},
      {"absurd coordinate", {{10, 10}, {3e20f, 10}, {20, 20}}, 1.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(unclip_polygon(c.points, c.ratio).empty());
  }
  const std::vector<Point> two = {{1, 2}, {3, 4}};
  EXPECT_EQ(unclip_polygon(two, 1.5f), two);
}

// A NaN unclip ratio passes validation; it must drop the candidates, not crash.
TEST(BoxesFromPrediction, NonFiniteUnclipRatioDropsCandidates) {
  Array4 maps = maps_of(1, 40, 64);
  fill(maps, 0, 10, 5, 29, 14, 0.875f);
  for (float ratio : {kNaN, kInf, -kInf}) {
    const DBPostProcessOutput out =
        run(quad_config(), maps, {shape(40, 64)}, DBThresholds{0.3f, 0.6f, ratio});
    EXPECT_TRUE(out.boxes[0].empty());
  }
}
