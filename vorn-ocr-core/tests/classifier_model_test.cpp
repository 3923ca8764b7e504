#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "image/codec.h"
#include "image/ops.h"
#include "models/classification/pplcnet.h"
#include "support/paths.h"

using namespace vorn_ocr_core;

namespace {

// The two-class text-line orientation model (class 0 upright, class 1 upside down).
std::filesystem::path line_model() {
  return vorn_ocr_core::testing::source_dir() / ".deps" / "models" / "cls.onnx";
}

RgbImage load_fixture(const std::string& name) {
  Result<DynamicImage> png = load_png(vorn_ocr_core::testing::fixture(name));
  if (!png) throw std::runtime_error(name + ": " + png.error().structural());
  return to_rgb8(std::move(png).value());
}

// The text lines of a light-on-dark image, each cut around its bright pixels with `margin`
// pixels to spare, as a detector box would leave.
std::vector<RgbImage> text_lines(const RgbImage& image, uint32_t margin) {
  auto bright = [&](uint32_t x, uint32_t y) { return image.pixel(x, y)[0] > 128; };
  std::vector<RgbImage> lines;
  uint32_t y = 0;
  while (y < image.height) {
    auto row_has_text = [&](uint32_t yy) {
      for (uint32_t x = 0; x < image.width; ++x)
        if (bright(x, yy)) return true;
      return false;
    };
    if (!row_has_text(y)) {
      ++y;
      continue;
    }
    const uint32_t top = y;
    while (y < image.height && row_has_text(y)) ++y;
    uint32_t left = image.width, right = 0;
    for (uint32_t yy = top; yy < y; ++yy)
      for (uint32_t x = 0; x < image.width; ++x)
        if (bright(x, yy)) left = std::min(left, x), right = std::max(right, x);
    const uint32_t x0 = left > margin ? left - margin : 0, y0 = top > margin ? top - margin : 0;
    lines.push_back(crop(image, x0, y0, right - x0 + 1 + margin, y - y0 + margin));
  }
  return lines;
}

}  // namespace

// Text lines as the text-line stage sees them (straight resize to 160 x 80), upright and turned
// upside down in one batch: a wrong channel order, normalisation or row order flips answers.
TEST(TextLineOrientationModel, UprightAndUpsideDownLines) {
  ClassifierConfig config;
  config.preprocess.smaller_side.reset();
  config.preprocess.input_size = {80, 160};
  Result<PPLCNetModel> model = build_classifier_model(std::move(config), line_model());
  ASSERT_TRUE(model) << model.error().structural();

  const RgbImage menu = load_fixture("orientation_lines.png");
  // The first four menu entries, cut tight around their text.
  std::vector<RgbImage> lines = text_lines(menu, 3);
  ASSERT_GE(lines.size(), 4u);
  lines.resize(4);
  lines.push_back(load_fixture("short_word.png"));
  const size_t n = lines.size();
  std::vector<RgbImage> batch;
  for (const RgbImage& line : lines) batch.push_back(line);
  for (const RgbImage& line : lines) batch.push_back(rotate180(line));

  Result<ClassificationOutput> r = classify_images(*model, std::move(batch), {{"0", "180"}, 2});
  ASSERT_TRUE(r) << r.error().structural();
  ASSERT_EQ(r->class_ids.size(), 2 * n);
  ASSERT_TRUE(r->label_names);
  for (size_t i = 0; i < 2 * n; ++i) {
    const bool flipped = i >= n;
    ASSERT_EQ(r->class_ids[i].size(), 2u);
    EXPECT_EQ(r->class_ids[i][0], flipped ? 1u : 0u)
        << "line " << i % n << (flipped ? " turned" : "");
    EXPECT_EQ((*r->label_names)[i][0], flipped ? "180" : "0");
    EXPECT_GE(r->scores[i][0], r->scores[i][1]);
  }
}
