#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "processors/geometry/crop.h"
#include "support/log_sink.h"

using namespace vorn_ocr_core;

namespace {

// Every pixel differs from its neighbours, so any offset in a copy shows.
RgbImage pattern_image(uint32_t w, uint32_t h) {
  RgbImage img(w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = img.pixel(x, y);
      p[0] = static_cast<uint8_t>(x * 7 + y * 3);
      p[1] = static_cast<uint8_t>(x * 13 + y * 11);
      p[2] = static_cast<uint8_t>(x ^ y);
    }
  return img;
}

// R = x, G = y: bicubic sampling reproduces a linear ramp, so a warped pixel's colour says
// where in the source it was sampled.
RgbImage ramp_image(uint32_t w, uint32_t h) {
  RgbImage img(w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = img.pixel(x, y);
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = 128;
    }
  return img;
}

RgbImage sub_image(const RgbImage& img, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
  RgbImage out(w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) out.pixel(x, y)[c] = img.pixel(x0 + x, y0 + y)[c];
  return out;
}

// Corners (tl, tr, br, bl) of a w x h rectangle centred at (cx, cy), turned by `deg`.
Polygon rotated_rect(float cx, float cy, float w, float h, double deg) {
  const double a = deg * M_PI / 180.0;
  const double c = std::cos(a), s = std::sin(a);
  Polygon p;
  for (auto [u, v] :
       {std::pair{-w / 2, -h / 2}, {w / 2, -h / 2}, {w / 2, h / 2}, {-w / 2, h / 2}}) {
    p.push_back({static_cast<float>(cx + u * c - v * s), static_cast<float>(cy + u * s + v * c)});
  }
  return p;
}

std::string context_of(const EngineError& e) {
  const auto* p = e.as<EngineError::Processing>();
  if (p == nullptr || p->kind != ProcessingStep::ImageProcessing)
    return "<not an image-processing error>";
  return p->context;
}

std::string message_of(const EngineError& e) {
  const auto* p = e.as<EngineError::InvalidInput>();
  return p == nullptr ? "<not InvalidInput>" : p->message;
}

struct CopyCase {
  const char* name;
  Polygon box;
  uint32_t x0, y0, w, h;  // expected source rectangle
};

}  // namespace

// Guards the direct-copy path: exact axis-aligned boxes (either listing direction) and
// polygons are copied pixel for pixel with truncated, clamped, end-exclusive bounds, and
// never rotated.
TEST(CropRegion, CopiesAxisAlignedBoxesAndPolygons) {
  const RgbImage img = pattern_image(100, 100);
  const std::vector<CopyCase> cases = {
      {"clockwise rectangle", {{10, 20}, {50, 20}, {50, 30}, {10, 30}}, 10, 20, 40, 10},
      {"counter-clockwise rectangle", {{10, 20}, {10, 30}, {50, 30}, {50, 20}}, 10, 20, 40, 10},
      {"tall box is not turned", {{10, 20}, {20, 20}, {20, 60}, {10, 60}}, 10, 20, 10, 40},
      {"fractional bounds truncate",
       {{10.7f, 20}, {49.9f, 20}, {49.9f, 30}, {10.7f, 30}},
       10,
       20,
       39,
       10},
      {"clamped at the right edge", {{90, 5}, {130, 5}, {130, 15}, {90, 15}}, 90, 5, 10, 10},
      {"five-point polygon", {{5.5f, 3}, {20.2f, 4}, {15, 9}, {8, 9}, {6, 5}}, 5, 3, 15, 6},
      {"polygon on the right edge", {{100, 10}, {100, 20}, {100, 30}}, 99, 10, 1, 20},
      {"polygon with a NaN point", {{5, 5}, {NAN, 7}, {9, 8}}, 5, 5, 4, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<SharedImage> crops = crop_region(img, std::vector<Polygon>{c.box});
    ASSERT_EQ(crops.size(), 1u);
    ASSERT_NE(crops[0], nullptr);
    EXPECT_EQ(*crops[0], sub_image(img, c.x0, c.y0, c.w, c.h));
  }
}

struct FailCase {
  const char* name;
  Polygon box;
  std::string error;
};

// Guards the failure texts and that a failed box only loses its own crop.
TEST(CropRegion, FailuresLeaveOnlyTheirEntryEmpty) {
  const RgbImage img = pattern_image(100, 100);
  const std::vector<FailCase> quad_cases = {
      {"left of the image", {{-50, 10}, {-10, 10}, {-10, 20}, {-50, 20}}, "Invalid crop region"},
      {"above the image", {{10, -30}, {40, -31}, {40, -5}, {10, -5}}, "Invalid crop region"},
      {"sliver under half a pixel",
       {{10.9f, 10.9f}, {11.2f, 10.9f}, {11.2f, 11.3f}, {10.9f, 11.2f}},
       "Invalid crop dimensions"},
      {"collinear corners",
       {{0, 0}, {8, 8}, {16, 16}, {24, 24}},
       "Cannot solve perspective transformation"},
      {"NaN corners", {{NAN, NAN}, {NAN, NAN}, {NAN, NAN}, {NAN, NAN}}, "Invalid crop region"},
  };
  for (const auto& c : quad_cases) {
    SCOPED_TRACE(c.name);
    const auto r = crop_quad_box(img, c.box);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(message_of(r.error()), c.error);
  }

  const std::vector<FailCase> polygon_cases = {
      {"no points", {}, "Empty bounding box"},
      {"horizontal line", {{10, 5}, {20, 5}, {30, 5}}, "Invalid crop region: (10, 5) to (30, 5)"},
      {"outside to the left",
       {{-9, 5}, {-3, 9}, {-5, 12}},
       "Invalid crop region: (0, 5) to (0, 12)"},
  };
  for (const auto& c : polygon_cases) {
    SCOPED_TRACE(c.name);
    const auto r = crop_polygon_bounds(img, c.box);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(context_of(r.error()), c.error);
  }

  const Polygon triangle = {{1, 1}, {5, 1}, {3, 4}};
  EXPECT_EQ(context_of(crop_quad_box(img, triangle).error()),
            "Bounding box must have exactly 4 points, got 3");
  EXPECT_EQ(message_of(crop_quad(img, triangle).error()), "Box must contain exactly 4 points");

  const std::vector<Polygon> boxes = {{{10, 20}, {50, 20}, {50, 30}, {10, 30}},
                                      quad_cases[3].box,
                                      {{10, 5}, {20, 5}, {30, 5}},
                                      {{1, 1}, {4, 1}, {4, 3}}};
  const std::vector<SharedImage> crops = crop_region(img, boxes);
  ASSERT_EQ(crops.size(), 4u);
  EXPECT_NE(crops[0], nullptr);
  EXPECT_EQ(crops[1], nullptr);
  EXPECT_EQ(crops[2], nullptr);
  ASSERT_NE(crops[3], nullptr);
  EXPECT_EQ(*crops[3], sub_image(img, 1, 1, 3, 2));
}

// Guards the warp geometry: each output pixel must sample the source where the rectified box
// puts it (corner order, matrix solve and inverse all feed into this).
TEST(CropQuad, RotatedBoxSamplesTheRightPlace) {
  const RgbImage img = ramp_image(200, 120);
  for (double deg : {20.0, -20.0, 75.0}) {
    SCOPED_TRACE("angle " + std::to_string(deg));
    const Polygon box = rotated_rect(100, 60, 60, 20, deg);
    // 75 degrees: the box stands upright in the image, so the top-left corner is a different
    // point of the list, and the rectified crop is 20 x 60 and turned back.
    const auto r = crop_quad(img, box);
    ASSERT_TRUE(r.ok()) << r.error().display();
    const RgbImage& out = *r;
    const bool upright = deg == 75.0;
    ASSERT_EQ(out.width, 60u);  // the upright box is turned back to 60 x 20
    ASSERT_EQ(out.height, 20u);

    // Reconstruct the corners the crop must have used.
    Polygon s = box;
    sort_points_by_x(s);
    const Point tl = s[0].y > s[1].y ? s[1] : s[0];
    const Point bl = s[0].y > s[1].y ? s[0] : s[1];
    const Point tr = s[2].y > s[3].y ? s[3] : s[2];
    const float x0 = std::floor(std::fmin(std::fmin(s[0].x, s[1].x), std::fmin(s[2].x, s[3].x)));
    float miny = box[0].y, maxy = box[0].y, maxx = s[3].x;
    for (const Point& p : box) miny = std::fmin(miny, p.y), maxy = std::fmax(maxy, p.y);
    const float y0 = std::floor(miny);
    const uint32_t ww = upright ? 20 : 60, hh = upright ? 60 : 20;  // before any turn

    int checked = 0;
    for (uint32_t v = 0; v < hh; ++v)
      for (uint32_t u = 0; u < ww; ++u) {
        const double px = tl.x + (tr.x - tl.x) * u / ww + (bl.x - tl.x) * v / hh;
        const double py = tl.y + (tr.y - tl.y) * u / ww + (bl.y - tl.y) * v / hh;
        // Near the region's edges the clamped neighbours bend the ramp: skip those.
        if (px < x0 + 3 || px > std::floor(maxx) - 3 || py < y0 + 3 || py > std::floor(maxy) - 3)
          continue;
        // Counter-clockwise turn: warped (u, v) lands at (v, ww - 1 - u).
        const uint8_t* p = upright ? out.pixel(v, ww - 1 - u) : out.pixel(u, v);
        ASSERT_NEAR(p[0], px, 1.0) << "u=" << u << " v=" << v;
        ASSERT_NEAR(p[1], py, 1.0) << "u=" << u << " v=" << v;
        ASSERT_EQ(p[2], 128);
        ++checked;
      }
    EXPECT_GT(checked, 200);
  }
}

// Guards the corner ordering: the crop depends on the box, not on the order its corners
// are listed in; and two leftmost corners with equal y make the smaller-x one top-left.
TEST(CropQuad, CornerOrder) {
  const RgbImage img = pattern_image(200, 120);
  const Polygon box = rotated_rect(100, 60, 50, 16, 12);
  const auto reference = crop_quad(img, box);
  ASSERT_TRUE(reference.ok());
  for (const Polygon& listed :
       {Polygon{box[2], box[0], box[3], box[1]}, Polygon{box[3], box[2], box[1], box[0]},
        Polygon{box[1], box[3], box[0], box[2]}}) {
    const auto r = crop_quad(img, listed);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, *reference);
  }

  // Leftmost pair (10,20) and (12,20): top-left (10,20) gives 41 x 2; the other choice 43 x 2.
  const auto tie = crop_quad(img, Polygon{{12, 20}, {10, 20}, {50, 30}, {52, 30}});
  ASSERT_TRUE(tie.ok());
  EXPECT_EQ(tie->width, 41u);
  EXPECT_EQ(tie->height, 2u);
}

TEST(CropQuad, SortPointsByXIsStableAndLeavesNaN) {
  Polygon p = {{3, 0}, {1, 1}, {2, 2}, {1, 3}};
  sort_points_by_x(p);
  EXPECT_EQ(p, (Polygon{{1, 1}, {1, 3}, {2, 2}, {3, 0}}));

  Polygon n = {{NAN, 0}, {1, 1}, {0, 2}};
  sort_points_by_x(n);
  EXPECT_TRUE(std::isnan(n[0].x));
  EXPECT_EQ(n[1], (Point{0, 2}));
  EXPECT_EQ(n[2], (Point{1, 1}));
}

// Guards the quarter turn: exactly at h = 1.5 w the crop turns counter-clockwise (the right
// edge becomes the top) and says so at DEBUG; just below it does not.
TEST(CropQuad, TurnsTallCropsAtOneAndAHalf) {
  const RgbImage img = ramp_image(100, 100);
  vorn_ocr_core::testing::ScopedLogSink sink;

  const auto tall =
      crop_quad_box(img, Polygon{{20, 20}, {30, 20.2f}, {30, 35}, {20, 35}});  // 10 x 15
  ASSERT_TRUE(tall.ok());
  ASSERT_EQ(tall->width, 15u);
  ASSERT_EQ(tall->height, 10u);
  // Output row 0 is the warped crop's right column (x = 29), row 9 its left column (x = 20).
  for (uint32_t x = 3; x < 12; ++x) {
    EXPECT_NEAR(tall->pixel(x, 0)[0], 29, 1);
    EXPECT_NEAR(tall->pixel(x, 9)[0], 20, 1);
    EXPECT_NEAR(tall->pixel(x, 5)[1], 20 + x, 1);
  }
  const auto events = sink.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Debug);
  EXPECT_EQ(events[0].target, "vorn_ocr_core::utils::transform");
  EXPECT_EQ(events[0].message, "Rotating image due to aspect ratio: 10x15");

  const auto shorter =
      crop_quad_box(img, Polygon{{20, 20}, {30, 20.2f}, {30, 34}, {20, 34}});  // 10 x 14
  ASSERT_TRUE(shorter.ok());
  EXPECT_EQ(shorter->width, 10u);
  EXPECT_EQ(shorter->height, 14u);
  EXPECT_EQ(sink.events().size(), 1u);
}

// Guards the row-parallel warp: the result must not depend on the number of threads.
TEST(CropQuad, SameBytesWithOneThreadOrMany) {
  const RgbImage img = pattern_image(640, 480);
  const Polygon box = {{40, 60}, {600, 110}, {590, 300}, {30, 280}};
  Result<RgbImage> one = invalid_input("unset");
  {
    ScopedThreadLimit limit(1);
    one = crop_quad(img, box);
  }
  const auto many = crop_quad(img, box);
  ASSERT_TRUE(one.ok() && many.ok());
  EXPECT_GT(many->height, 100u);
  EXPECT_EQ(*one, *many);
}

// Guards against a crop size that cannot be allocated: it must come back as an error, not
// an exception or a wrapped-around buffer size.
TEST(CropQuad, HugeWarpIsRefused) {
  const RgbImage img = pattern_image(50, 50);
  const auto r = crop_quad(img, Polygon{{0, 0}, {3e9f, 1}, {3e9f, 3e9f}, {0, 3e9f}});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().as<EngineError::InvalidInput>(), nullptr);
  EXPECT_EQ(crop_region(img, std::vector<Polygon>{{{0, 0}, {3e9f, 1}, {3e9f, 3e9f}, {0, 3e9f}}})[0],
            nullptr);
}

// Guards the bounds of images wider or taller than a float can count exactly (2^24 + 3 pixels):
// 16777220, the float nearest the box's far edge, lies past the last column or row, and every
// crop form must stop at the image's edge instead of reading beyond it.
TEST(CropRegion, BoundsPastTwoToTheTwentyFourStayInsideTheImage) {
  constexpr uint32_t kLong = (1u << 24) + 3;  // 16777219
  const float near = 16777216.0f, far = 16777220.0f;
  struct Direction {
    const char* name;
    bool wide;
  };
  for (const Direction d : {Direction{"wide", true}, Direction{"tall", false}}) {
    SCOPED_TRACE(d.name);
    RgbImage img = d.wide ? RgbImage(kLong, 1) : RgbImage(1, kLong);
    for (uint32_t i = 0; i < 3; ++i) {
      uint8_t* p = d.wide ? img.pixel(kLong - 3 + i, 0) : img.pixel(0, kLong - 3 + i);
      p[0] = static_cast<uint8_t>(10 + i);
      p[1] = static_cast<uint8_t>(20 + i);
      p[2] = static_cast<uint8_t>(30 + i);
    }
    const auto at = [&](float along, float across) {
      return d.wide ? Point{along, across} : Point{across, along};
    };
    const Polygon rect = {at(near, 0), at(far, 0), at(far, 1), at(near, 1)};
    const Polygon five = {at(near, 0), at(far, 0), at(far, 1), at(near, 1), at(near, 0.5f)};
    // Listed so that neither corner test holds: the perspective crop, whose region copy uses
    // the same bounds.
    const Polygon skewed = {at(near, 0), at(far, 0), at(far, 1), at(near + 0.5f, 1)};

    const RgbImage last3 =
        d.wide ? sub_image(img, kLong - 3, 0, 3, 1) : sub_image(img, 0, kLong - 3, 1, 3);
    Result<RgbImage> copied = crop_quad_box(img, rect);
    ASSERT_TRUE(copied.ok()) << copied.error().display();
    EXPECT_EQ(*copied, last3);
    Result<RgbImage> bounds = crop_polygon_bounds(img, five);
    ASSERT_TRUE(bounds.ok()) << bounds.error().display();
    EXPECT_EQ(*bounds, last3);
    Result<RgbImage> warped = crop_quad(img, skewed);
    ASSERT_TRUE(warped.ok()) << warped.error().display();
    EXPECT_GT(warped->width * warped->height, 0u);
    const std::vector<SharedImage> all = crop_region(img, std::vector<Polygon>{rect, five, skewed});
    ASSERT_EQ(all.size(), 3u);
    EXPECT_TRUE(all[0] && all[1] && all[2]);
  }
}
