// The border that recognition puts around a region, and the mapping of the engine's boxes back
// into the region: the lines must mean what they would mean without the border.
#include <gtest/gtest.h>

#include "recognition/recognize.h"
#include "recognition/region_border.h"
#include "synthetic_engine.h"

namespace velmora {
namespace {

using vorn_ocr_core::Point;
using vorn_ocr_core::RgbImage;

RgbImage solid(uint32_t w, uint32_t h, std::array<uint8_t, 3> colour) {
  RgbImage img(w, h);
  for (size_t i = 0; i < img.data.size(); i += 3)
    std::copy(colour.begin(), colour.end(), &img.data[i]);
  return img;
}

void put(RgbImage& img, uint32_t x, uint32_t y, std::array<uint8_t, 3> colour) {
  std::copy(colour.begin(), colour.end(), img.pixel(x, y));
}

std::array<uint8_t, 3> at(const RgbImage& img, uint32_t x, uint32_t y) {
  const uint8_t* p = img.pixel(x, y);
  return {p[0], p[1], p[2]};
}

constexpr std::array<uint8_t, 3> kPaper{250, 250, 250};
constexpr std::array<uint8_t, 3> kInk{20, 20, 20};
constexpr std::array<uint8_t, 3> kRed{200, 0, 0};

TEST(EdgeColour, MostFrequentOnTheOutermostPixelsOnly) {
  // The inside is mostly ink, the ring mostly paper with some ink where text touches it.
  RgbImage img = solid(6, 5, kInk);
  for (uint32_t x = 0; x < 6; ++x) put(img, x, 0, kPaper);
  for (uint32_t y = 0; y < 5; ++y) put(img, 0, y, kPaper);
  put(img, 5, 1, kPaper);
  EXPECT_EQ(edge_colour(img), kPaper);
  EXPECT_EQ(edge_colour(solid(1, 1, kRed)), kRed);
  EXPECT_EQ(edge_colour(RgbImage()), (std::array<uint8_t, 3>{0, 0, 0}));
}

TEST(AddBorder, EdgeColourFramesAnExactCopy) {
  RgbImage img = solid(4, 3, kPaper);
  put(img, 0, 0, kInk);  // text touching the corner must not spread into the border
  put(img, 2, 1, kRed);
  const RgbImage framed = add_border(img, {5, 5, BorderFill::EdgeColour});
  ASSERT_EQ(framed.width, 14u);
  ASSERT_EQ(framed.height, 13u);
  for (uint32_t y = 0; y < framed.height; ++y) {
    for (uint32_t x = 0; x < framed.width; ++x) {
      const bool inside = x >= 5 && x < 9 && y >= 5 && y < 8;
      const auto want = inside ? at(img, x - 5, y - 5) : kPaper;
      ASSERT_EQ(at(framed, x, y), want) << x << "," << y;
    }
  }
}

TEST(AddBorder, ReplicateRepeatsTheNearestEdgePixel) {
  RgbImage img = solid(3, 2, kPaper);
  put(img, 0, 0, kInk);
  put(img, 2, 1, kRed);
  const RgbImage framed = add_border(img, {2, 2, BorderFill::Replicate});
  ASSERT_EQ(framed.width, 7u);
  ASSERT_EQ(framed.height, 6u);
  for (uint32_t y = 0; y < framed.height; ++y) {
    for (uint32_t x = 0; x < framed.width; ++x) {
      const uint32_t sx = std::clamp<int>(int(x) - 2, 0, 2);
      const uint32_t sy = std::clamp<int>(int(y) - 2, 0, 1);
      ASSERT_EQ(at(framed, x, y), at(img, sx, sy)) << x << "," << y;
    }
  }
}

TEST(AddBorder, NoBorderOrNoPictureLeavesItAsItIs) {
  const RgbImage img = solid(3, 2, kRed);
  EXPECT_EQ(add_border(img, {}), img);
  EXPECT_TRUE(add_border(RgbImage(0, 7), {24, 24, BorderFill::EdgeColour}).empty());
}

TEST(ToRegion, MovesBackAndClampsToTheRegion) {
  struct Case {
    Point framed;
    Point region;
  } cases[] = {
      {{30, 40}, {6, 16}},     // inside
      {{3, 10}, {0, 0}},       // in the top-left border
      {{200, 90}, {100, 50}},  // beyond the bottom-right corner
      {{124, 74}, {100, 50}},  // exactly on the far edge
      {{24.5f, 73.5f}, {0.5f, 49.5f}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_region(c.framed, {24, 24, BorderFill::EdgeColour}, 100, 50), c.region)
        << c.framed.x << "," << c.framed.y;
  }
}

TEST(FlatBorder, FlatPicturesGetMoreAtTopAndBottom) {
  // A long line shrunk by the detector to 960 px wide would also be squashed to a 32 px high
  // input; framed at least 1/8 as high as wide, it keeps its proportions.
  struct Case {
    uint32_t w, h, top_bottom;
  } cases[] = {
      {600, 200, 24},   // not flat: the plain border
      {470, 28, 24},    // 518 x 76 framed: high enough
      {1845, 29, 104},  // 1893 wide: at least 237 high
      {1900, 80, 82},   // 1948 wide: at least 244 high
      {1, 1, 24},
  };
  for (const auto& c : cases) {
    const RegionBorder b = flat_border(c.w, c.h, 24, 8);
    EXPECT_EQ(b.left_right, 24u) << c.w << "x" << c.h;
    EXPECT_EQ(b.top_bottom, c.top_bottom) << c.w << "x" << c.h;
    EXPECT_GE(8 * (c.h + 2 * b.top_bottom), c.w + 48) << c.w << "x" << c.h;
  }
  EXPECT_EQ(flat_border(1845, 29, 24, 0).top_bottom, 24u);
}

TEST(BorderFor, TheDetectorTakesTheFramedPictureAtItsOwnSize) {
  // A frame that left the framed picture off the detector's 32 px grid made the detector
  // resample it; the boxes moved by a pixel and the recogniser dropped word spaces.
  struct Case {
    uint32_t w, h, left_right, top_bottom, right_extra, bottom_extra;
  } cases[] = {
      {690, 98, 32, 32, 14, 30},  // the main road's two lines: 768 x 192
      {600, 200, 32, 32, 8, 24},  // 672 x 288
      {896, 64, 32, 32, 0, 0},    // 960 x 128 already
      {897, 64, 32, 32, 0, 0},    // 961 wide: the detector shrinks it anyway
      {1845, 29, 32, 105, 0, 0},  // a long line: 1909 wide, at least 239 high
      {1, 1, 32, 32, 31, 31},
  };
  for (const auto& c : cases) {
    const RegionBorder b = border_for(c.w, c.h);
    EXPECT_EQ(b.left_right, c.left_right) << c.w << "x" << c.h;
    EXPECT_EQ(b.top_bottom, c.top_bottom) << c.w << "x" << c.h;
    EXPECT_EQ(b.right_extra, c.right_extra) << c.w << "x" << c.h;
    EXPECT_EQ(b.bottom_extra, c.bottom_extra) << c.w << "x" << c.h;
  }
  for (uint32_t w = 1; w <= 1000; w += 7) {
    for (uint32_t h = 1; h <= 1000; h += 13) {
      const RegionBorder b = border_for(w, h);
      const uint32_t fw = w + 2 * b.left_right + b.right_extra;
      const uint32_t fh = h + 2 * b.top_bottom + b.bottom_extra;
      if (std::max(fw, fh) <= 960) {
        ASSERT_TRUE(fw % 32 == 0 && fh % 32 == 0) << w << "x" << h;
      } else {
        ASSERT_TRUE(b.right_extra == 0 && b.bottom_extra == 0) << w << "x" << h;
      }
    }
  }
}

TEST(AddBorder, ExtraPixelsGoOnTheRightAndAtTheBottom) {
  RgbImage img = solid(3, 2, kPaper);
  put(img, 0, 0, kInk);
  RegionBorder border{2, 1, BorderFill::EdgeColour};
  border.right_extra = 3;
  border.bottom_extra = 4;
  const RgbImage framed = add_border(img, border);
  ASSERT_EQ(framed.width, 10u);
  ASSERT_EQ(framed.height, 8u);
  for (uint32_t y = 0; y < framed.height; ++y)
    for (uint32_t x = 0; x < framed.width; ++x)
      ASSERT_EQ(at(framed, x, y), x == 2 && y == 1 ? kInk : kPaper) << x << "," << y;
  border.fill = BorderFill::Replicate;
  const RgbImage replicated = add_border(img, border);
  ASSERT_EQ(replicated.width, 10u);
  ASSERT_EQ(replicated.height, 8u);
  EXPECT_EQ(at(replicated, 0, 0), kInk);
  EXPECT_EQ(at(replicated, 9, 7), kPaper);
  // Boxes move back by the left and top border only.
  EXPECT_EQ(to_region({2, 1}, border, 3, 2), (Point{0, 0}));
}

// The frame written row by row must be the picture on a field of its edge colour wherever the
// picture lies in it (a frame without top rows once left the first row all border).
TEST(AddBorder, EdgeColourFrameMatchesAPlainFillOfEveryShape) {
  RgbImage img = solid(5, 4, kPaper);
  put(img, 0, 0, kInk);
  put(img, 4, 3, kRed);
  put(img, 2, 2, kInk);
  struct Case {
    uint32_t left_right, top_bottom, right_extra, bottom_extra;
  };
  for (const Case c : {Case{3, 2, 0, 0}, Case{0, 3, 0, 0}, Case{3, 0, 0, 0}, Case{0, 0, 2, 1},
                       Case{1, 0, 0, 3}, Case{2, 1, 5, 0}}) {
    RegionBorder border{c.left_right, c.top_bottom, BorderFill::EdgeColour};
    border.right_extra = c.right_extra;
    border.bottom_extra = c.bottom_extra;
    const RgbImage framed = add_border(img, border);
    ASSERT_EQ(framed.width, 5 + 2 * c.left_right + c.right_extra);
    ASSERT_EQ(framed.height, 4 + 2 * c.top_bottom + c.bottom_extra);
    for (uint32_t y = 0; y < framed.height; ++y) {
      for (uint32_t x = 0; x < framed.width; ++x) {
        const bool inside =
            x >= c.left_right && x < c.left_right + 5 && y >= c.top_bottom && y < c.top_bottom + 4;
        const auto want = inside ? at(img, x - c.left_right, y - c.top_bottom) : kPaper;
        ASSERT_EQ(at(framed, x, y), want)
            << "border " << c.left_right << "/" << c.top_bottom << " +" << c.right_extra << "/"
            << c.bottom_extra << " at " << x << "," << y;
      }
    }
  }
}

// Storage lent to the frame changes where its pixels live, never what they are: whatever it
// held is overwritten, and storage too small is left alone.
TEST(AddBorder, LentStorageHoldsTheSameFrame) {
  RgbImage img = solid(7, 5, kPaper);
  put(img, 0, 0, kInk);
  put(img, 6, 4, kRed);
  put(img, 3, 2, kInk);
  for (BorderFill fill : {BorderFill::EdgeColour, BorderFill::Replicate}) {
    RegionBorder border{3, 2, fill};
    border.right_extra = 1;
    const RgbImage want = add_border(img, border);
    const size_t bytes = want.data.size();
    struct Case {
      size_t size, capacity;
      bool used;
    };
    for (const Case c :
         {Case{bytes, bytes, true}, Case{10, bytes + 50, true}, Case{bytes * 2, bytes * 2, true},
          Case{bytes - 1, bytes - 1, false}, Case{0, bytes * 3, true}}) {
      SCOPED_TRACE(std::to_string(c.size) + "/" + std::to_string(c.capacity));
      std::vector<uint8_t> storage;
      storage.reserve(c.capacity);
      storage.assign(c.size, 0xAB);
      const uint8_t* lent = storage.data();
      const RgbImage framed = add_border(img, border, std::move(storage));
      EXPECT_EQ(framed, want);
      EXPECT_EQ(framed.data.data() == lent, c.used);
    }
  }
}

// A dark page with white 16 x 8 rectangles, which the synthetic engine reads as "x" each.
RgbImage dark_page(uint32_t w, uint32_t h,
                   std::initializer_list<std::pair<uint32_t, uint32_t>> corners) {
  RgbImage img(w, h);
  for (auto [x0, y0] : corners)
    for (uint32_t y = y0; y < y0 + 8; ++y)
      for (uint32_t x = x0; x < x0 + 16; ++x) put(img, x, y, {255, 255, 255});
  return img;
}

const OcrOutput& output_of(const OcrRunResult& result) {
  if (auto* error = std::get_if<std::string>(&result)) ADD_FAILURE() << *error;
  static const OcrOutput none;
  auto* output = std::get_if<OcrOutput>(&result);
  return output ? *output : none;
}

TEST(RecognizePicture, LinesComeBackInTheRegionsOwnPixels) {
  const auto engine = testing::synthetic_engine();
  const RgbImage page = dark_page(160, 96, {{40, 20}, {100, 20}, {40, 60}});
  const auto plain = recognize_picture(engine, page, false, RegionBorder{});
  const auto framed =
      recognize_picture(engine, page, false, RegionBorder{24, 24, BorderFill::EdgeColour});
  const auto& a = output_of(plain);
  const auto& b = output_of(framed);
  ASSERT_EQ(a.boxes.size(), 2u);
  EXPECT_EQ(b.text, a.text);
  ASSERT_EQ(b.boxes.size(), a.boxes.size());
  for (size_t i = 0; i < a.boxes.size(); ++i) {
    EXPECT_FLOAT_EQ(b.boxes[i].x, a.boxes[i].x) << i;
    EXPECT_FLOAT_EQ(b.boxes[i].y, a.boxes[i].y) << i;
    EXPECT_FLOAT_EQ(b.boxes[i].width, a.boxes[i].width) << i;
    EXPECT_FLOAT_EQ(b.boxes[i].height, a.boxes[i].height) << i;
  }
  // The default border is the framed one.
  EXPECT_EQ(output_of(recognize_picture(engine, page, false)).boxes.size(), 2u);
}

TEST(RecognizePicture, BoxesAtTheEdgeAreClampedToTheRegion) {
  const auto engine = testing::synthetic_engine();
  // Rectangles touching the top-left corner and the bottom-right corner.
  const RgbImage page = dark_page(120, 64, {{0, 0}, {104, 56}});
  const auto result =
      recognize_picture(engine, page, true, RegionBorder{24, 24, BorderFill::EdgeColour});
  const auto& out = output_of(result);
  ASSERT_EQ(out.boxes.size(), 2u);
  EXPECT_EQ(out.text, "x\nx");
  EXPECT_EQ(out.boxes[0].x, 0.0f);
  EXPECT_EQ(out.boxes[0].y, 0.0f);
  EXPECT_LE(out.boxes[1].x + out.boxes[1].width, 120.0f);
  EXPECT_EQ(out.boxes[1].y + out.boxes[1].height, 64.0f);
  EXPECT_GT(out.boxes[1].x, 90.0f);
}

}  // namespace
}  // namespace velmora
