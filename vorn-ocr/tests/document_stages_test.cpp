// The optional document stages with synthetic classifiers and rectifiers whose answers are
// known: the colour classifiers pick class 1 for red, 2 for green, 3 for blue, 0 for black
// (the two-class one: 1 for red), and the identity rectifier gives the page back.
#include <gtest/gtest.h>

#include <cmath>

#include "support/paths.h"
#include "vornocr/builder.h"
#include "vornocr/builder_steps.h"
#include "vornocr/document_stages.h"

using namespace vorn_ocr;
using vorn_ocr_core::Point;
using vorn_ocr_core::testing::synthetic_model;

namespace {

// Fills a page with one colour, three bytes to a pixel in the order red, green, blue. The colour
// decides the classifier's answer, so a test picks an angle by picking a colour.
SharedImage page(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
  RgbImage img(w, h);
  // Widening the width to size_t first makes the product a size_t one, instead of multiplying two
  // 32-bit values.
  for (size_t i = 0; i < size_t{w} * h; ++i) {
    img.data[i * 3] = r;
    img.data[i * 3 + 1] = g;
    img.data[i * 3 + 2] = b;
  }
  return vorn_ocr_core::share_image(std::move(img));
}

// Uses EXPECT_TRUE because a fatal assertion contains a plain return, which does not compile in a
// function that returns a value.
DocumentOrientationAdapter document_classifier() {
  auto stage =
      build_document_orientation_stage(synthetic_model("colour_classifier_4.onnx"), std::nullopt);
  EXPECT_TRUE(stage && *stage) << (stage ? "" : stage.error().structural());
  // The first dereference opens the result, the second the optional inside it; the adapter is then
  // moved out to the caller.
  return std::move(**stage);
}

}  // namespace

TEST(UnrotatePolygon, MapsTurnedPointsBackIntoTheCallersImage) {
  struct Case {
    float angle;
    uint32_t width, height;  // of the turned image
    Point expected;
  };
  const float nan = std::nanf("");
  // With the point (10, 20): at 90 in a 300 by 400 image it becomes (400 - 20, 10) = (380, 10); at
  // 270, (20, 300 - 10) = (20, 290); at 180 in 400 by 300, (400 - 10, 300 - 20) = (390, 280). 90.7
  // counts as 90, while 450 is not reduced to 90 and, like NaN, leaves the point alone.
  const std::vector<Case> cases = {
      {90, 300, 400, {380, 10}}, {270, 300, 400, {20, 290}}, {180, 400, 300, {390, 280}},
      {0, 400, 300, {10, 20}},   {450, 400, 300, {10, 20}},  {90.7f, 300, 400, {380, 10}},
      {nan, 300, 400, {10, 20}},
  };
  for (const auto& c : cases) {
    auto out = unrotate_polygon({{10, 20}}, c.angle, c.width, c.height);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], c.expected) << "angle " << c.angle;
  }
  // The corner (0, 0) maps to (400, 300), not (399, 299): points are subtracted from the full
  // width and height, without the -1 that pixel indexes need. The grouping of boxes into lines is
  // kept.
  auto boxes = unrotate_word_boxes({{{10, 20}, {0, 0}}, {{1, 2}}}, 180, 400, 300);
  EXPECT_EQ(boxes, (std::vector<vorn_ocr_core::Polygon>{{{390, 280}, {400, 300}}, {{399, 298}}}));
}

TEST(PrepareDocument, ClassesTurnThePageAndRecordTheTurn) {
  const DocumentOrientationAdapter classifier = document_classifier();
  struct Case {
    uint8_t r, g, b;
    float angle;
    uint32_t width, height;
  };
  // Quarter turns swap the sides, so a 400 by 300 page becomes 300 by 400; a half turn or no turn
  // keeps them.
  const std::vector<Case> cases = {{255, 0, 0, 90, 300, 400},
                                   {0, 255, 0, 180, 400, 300},
                                   {0, 0, 255, 270, 300, 400},
                                   {0, 0, 0, 0, 400, 300}};
  for (const auto& c : cases) {
    SharedImage input = page(400, 300, c.r, c.g, c.b);
    auto prepared = prepare_document(&classifier, nullptr, input);
    ASSERT_TRUE(prepared) << prepared.error().structural();
    ASSERT_TRUE(prepared->orientation_angle);
    EXPECT_EQ(*prepared->orientation_angle, c.angle);
    // The turn is recorded even when the angle is 0. An empty rotation therefore means something
    // else: no classifier ran, or the page was rectified.
    ASSERT_TRUE(prepared->rotation);
    EXPECT_EQ(prepared->rotation->angle, c.angle);
    // The recorded size is that of the turned page, the same size that unrotate_polygon takes to
    // map points back.
    EXPECT_EQ(prepared->rotation->width, c.width);
    EXPECT_EQ(prepared->rotation->height, c.height);
    EXPECT_EQ(prepared->working_image->width, c.width);
    EXPECT_EQ(prepared->working_image->height, c.height);
    EXPECT_FALSE(prepared->rectified_image);
    if (c.angle == 0) {
      EXPECT_EQ(prepared->working_image, input);  // class 0: the page itself
    }
  }
}

TEST(PrepareDocument, QuarterTurnMovesPixelsCounterClockwise) {
  // A red page with one white pixel at (x, y) = (0, 0): a counter-clockwise quarter turn moves it
  // to (0, W - 1), the bottom-left corner of the turned page.
  RgbImage img(4, 2);
  // Sets just the red channel of the 4 by 2 page. One white pixel among eight leaves the page red
  // enough for class 1, the 90 degree turn.
  for (size_t i = 0; i < 8; ++i) img.data[i * 3] = 255;
  std::fill_n(img.pixel(0, 0), 3, uint8_t{255});
  const DocumentOrientationAdapter classifier = document_classifier();
  auto oriented = correct_orientation(vorn_ocr_core::share_image(std::move(img)), classifier);
  ASSERT_TRUE(oriented);
  ASSERT_EQ(oriented->image->width, 2u);
  ASSERT_EQ(oriented->image->height, 4u);
  // Green tells white from red. With W = 4 the white pixel lands at (0, 3), and the turned page's
  // (0, 0) now holds the old top-right pixel, which is red.
  EXPECT_EQ(oriented->image->pixel(0, 3)[1], 255);
  EXPECT_EQ(oriented->image->pixel(0, 0)[1], 0);
}

TEST(PrepareDocument, RectifiedPageKeepsTheAngleButDropsTheTurn) {
  auto rectifier = build_rectifier_stage(synthetic_model("uvdoc_identity.onnx"), std::nullopt);
  ASSERT_TRUE(rectifier && *rectifier) << (rectifier ? "" : rectifier.error().structural());
  const DocumentOrientationAdapter classifier = document_classifier();
  // The red page is turned first, from 400 by 300 to 300 by 400, and the rectifier then receives
  // the turned page. That is why the size checked at the end is 300 by 400.
  auto prepared = prepare_document(&classifier, &**rectifier, page(400, 300, 255, 0, 0));
  ASSERT_TRUE(prepared) << prepared.error().structural();
  EXPECT_EQ(prepared->orientation_angle, std::optional<float>(90.0f));
  EXPECT_FALSE(prepared->rotation);
  ASSERT_TRUE(prepared->rectified_image);
  EXPECT_EQ(prepared->rectified_image, prepared->working_image);
  // The rectifier scales its answer back to the size of the page it was given.
  EXPECT_EQ(prepared->working_image->width, 300u);
  EXPECT_EQ(prepared->working_image->height, 400u);
}

TEST(PrepareDocument, WithoutStagesThePageIsTheWorkingImage) {
  SharedImage input = page(8, 8, 1, 2, 3);
  // A null pointer stands for a stage that is not configured; with both null the input handle is
  // passed straight through.
  auto prepared = prepare_document(nullptr, nullptr, input);
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->working_image, input);
  EXPECT_FALSE(prepared->orientation_angle);
  EXPECT_FALSE(prepared->rotation);
  EXPECT_FALSE(prepared->rectified_image);
}

TEST(OrientTextLines, ClassOneTurnsTheCropAndSetsTheAngle) {
  auto stage =
      build_text_line_orientation_stage(synthetic_model("colour_classifier_2.onnx"), std::nullopt);
  ASSERT_TRUE(stage && *stage);
  RgbImage red(3, 1);
  for (size_t i = 0; i < 3; ++i) red.data[i * 3] = 255;
  // The mark is put in the green channel and kept small, so the crop is still classified as red.
  // After half a turn of a 3 by 1 crop, pixel 0 is at x = 2.
  red.data[1] = 7;  // marks pixel 0
  std::vector<RegionCrop> crops(2);
  crops[0].crop = vorn_ocr_core::share_image(red);
  crops[1].crop = page(3, 1, 0, 0, 0);
  // Keeps a second handle to the crop, because orient_text_lines works on the vector in place and
  // may replace its entries.
  const SharedImage black = crops[1].crop;
  ASSERT_TRUE(orient_text_lines(**stage, crops));
  EXPECT_EQ(crops[0].line_orientation_angle, std::optional<float>(180.0f));
  EXPECT_EQ(crops[0].crop->pixel(2, 0)[1], 7);  // turned by half a turn
  EXPECT_EQ(crops[1].line_orientation_angle, std::optional<float>(0.0f));
  EXPECT_EQ(crops[1].crop, black);  // class 0 keeps the crop itself
}

TEST(PrepareDocument, RectifierAloneReplacesTheWorkingImageWithoutATurn) {
  auto rectifier = build_rectifier_stage(synthetic_model("uvdoc_identity.onnx"), std::nullopt);
  ASSERT_TRUE(rectifier && *rectifier);
  // Green is 200 so that the last check can tell whether the caller's page was written to.
  const SharedImage input = page(64, 32, 10, 200, 30);
  auto prepared = prepare_document(nullptr, &**rectifier, input);
  ASSERT_TRUE(prepared) << prepared.error().structural();
  EXPECT_FALSE(prepared->orientation_angle);
  EXPECT_FALSE(prepared->rotation);
  ASSERT_TRUE(prepared->rectified_image);
  EXPECT_EQ(prepared->working_image, prepared->rectified_image);
  EXPECT_NE(prepared->working_image, input);  // a new image, the caller's page left alone
  EXPECT_EQ(prepared->working_image->width, 64u);
  EXPECT_EQ(prepared->working_image->height, 32u);
  EXPECT_EQ(input->pixel(0, 0)[1], 200);
}

TEST(PrepareDocument, AFailingStageEndsThePreparation) {
  // reshape_fail loads but fails on every run.
  auto failing_classifier =
      build_document_orientation_stage(synthetic_model("reshape_fail.onnx"), std::nullopt);
  auto failing_rectifier =
      build_rectifier_stage(synthetic_model("reshape_fail.onnx"), std::nullopt);
  ASSERT_TRUE(failing_classifier && *failing_classifier);
  ASSERT_TRUE(failing_rectifier && *failing_rectifier);
  // A working classifier is needed for the second case: the turn has to succeed before the failing
  // rectifier is reached.
  const DocumentOrientationAdapter classifier = document_classifier();
  struct Case {
    const DocumentOrientationAdapter* orientation;
    const UVDocRectifierAdapter* rectifier;
    std::string adapter;
  };
  const std::vector<Case> cases = {
      {&**failing_classifier, nullptr, "DocumentOrientationAdapter"},
      {&classifier, &**failing_rectifier, "UVDocRectifierAdapter"},
  };
  for (const auto& c : cases) {
    auto prepared = prepare_document(c.orientation, c.rectifier, page(40, 30, 255, 0, 0));
    ASSERT_FALSE(prepared) << c.adapter;
    // rfind with position 0 can match only at the start, so this is a prefix test. It fixes the
    // adapter's name and leaves the rest of the message, the underlying cause, open.
    EXPECT_EQ(prepared.error().display().rfind("adapter execution failed: " + c.adapter + ": ", 0),
              0u)
        << prepared.error().display();
  }
  // Calls the step directly as well, to show that correct_orientation itself returns the failure
  // instead of falling back to the unturned page.
  auto oriented = correct_orientation(page(40, 30, 255, 0, 0), **failing_classifier);
  EXPECT_FALSE(oriented);
}
