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

}  // namespace

// Text lines as the text-line stage sees them (straight resize to 160 x 80), upright and turned
// upside down in one batch: a wrong channel order, normalisation or row order flips answers.
TEST(TextLineOrientationModel, UprightAndUpsideDownLines) {
  ClassifierConfig config;
  config.preprocess.smaller_side.reset();
  config.preprocess.input_size = {80, 160};
  Result<PPLCNetModel> model = build_classifier_model(std::move(config), line_model());
  ASSERT_TRUE(model) << model.error().structural();

  const RgbImage menu = load_fixture("en_menu_dark.png");
  // The first four menu entries, cut tight around their text.
  std::vector<RgbImage> lines{crop(menu, 13, 15, 122, 22), crop(menu, 13, 51, 90, 26),
                              crop(menu, 13, 88, 78, 21), crop(menu, 13, 123, 113, 22),
                              load_fixture("short_word.png")};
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
