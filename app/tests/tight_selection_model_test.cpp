// Selections drawn snugly around text (cut from the committed fixtures) read whole, word spaces
// included, with both real model sets. Without the recognition border the detector missed text
// touching the picture's edge: lines came back cut or not at all. With a border that made the
// detector resample the framed picture, lines came back whole but with word spaces gone
// ("Velmorareads textfrom ...").
#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/engine_loading.h"
#include "recognition/recognize.h"
#include "support/app_test_log.h"
#include "support/tight_selections.h"

namespace velmora {

// The set by its name in the test list.
void PrintTo(ModelSet set, std::ostream* out) {
  *out << (set == ModelSet::small ? "small" : "standard");
}

namespace {

namespace fs = std::filesystem;

const std::vector<testing::TightSelection>& selections() {
  static const auto all =
      testing::tight_selections(fs::path(VORN_SOURCE_DIR) / "tests" / "fixtures");
  return all;
}

std::string read_text(const vorn_ocr::OcrPipeline& engine, const testing::TightSelection& s,
                      std::optional<RegionBorder> border) {
  auto result = recognize_picture(engine, s.picture, false, border);
  if (auto* error = std::get_if<std::string>(&result)) return "<error> " + *error;
  return std::get<OcrOutput>(result).text;
}

class TightSelectionTest : public ::testing::TestWithParam<ModelSet> {
 protected:
  // The engine as the program loads it, from the repository's models folder.
  static const vorn_ocr::OcrPipeline& engine(ModelSet set) {
    static std::optional<vorn_ocr::OcrPipeline> engines[2];
    auto& slot = engines[set == ModelSet::small ? 1 : 0];
    if (!slot) {
      testing::test_log_path();
      const fs::path saved = fs::current_path();
      fs::current_path(VORN_SOURCE_DIR);
      slot = load_ocr_engine(set, std::nullopt);
      fs::current_path(saved);
      if (!slot) std::abort();
    }
    return *slot;
  }
};

TEST_P(TightSelectionTest, EveryLineIsReadWhole) {
  const auto& e = engine(GetParam());
  for (const auto& s : selections()) {
    const std::string got = read_text(e, s, std::nullopt);
    EXPECT_TRUE(testing::read_whole(got, s.text))
        << s.name << " (" << s.picture.width << " x " << s.picture.height << ")\n  read: " << got
        << "\n  want: " << s.text;
  }
}

// The selections above show the fault: without the border the same engine cuts many of them.
TEST_P(TightSelectionTest, WithoutTheBorderManyComeBackCut) {
  const auto& e = engine(GetParam());
  int cut = 0;
  for (const auto& s : selections()) {
    if (!testing::read_whole(read_text(e, s, RegionBorder{}), s.text)) ++cut;
  }
  EXPECT_GE(cut, 5);
}

INSTANTIATE_TEST_SUITE_P(ModelSets, TightSelectionTest,
                         ::testing::Values(ModelSet::standard, ModelSet::small),
                         [](const auto& info) {
                           return info.param == ModelSet::small ? "Small" : "Standard";
                         });

}  // namespace
}  // namespace velmora
