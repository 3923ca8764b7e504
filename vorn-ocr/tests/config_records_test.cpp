#include <gtest/gtest.h>

#include "vornocr/records.h"
#include "vornocr/run_records.h"

using namespace vorn_ocr;
using vorn_ocr_core::RgbImage;

// A crop of zero height must not divide by zero: the height counts as at least 1.
TEST(PipelineRecords, CropAspectRatio) {
  EXPECT_EQ(crop_aspect_ratio(RgbImage(320, 48)), 320.0f / 48.0f);
  EXPECT_EQ(crop_aspect_ratio(RgbImage(7, 0)), 7.0f);
  EXPECT_EQ(crop_aspect_ratio(RgbImage(0, 5)), 0.0f);
}

TEST(PipelineRecords, ImageName) {
  EXPECT_EQ(*image_name_for_index(0), "image_0");
  EXPECT_EQ(*image_name_for_index(12), "image_12");
}
