// An engine built from the synthetic test models: the detector finds every white rectangle on a
// dark page and the recogniser reads each as "x". Pictures of such pages give known texts.
#pragma once

#include <cstdlib>
#include <optional>

#include "startup/states.h"
#include "support/paths.h"
#include "velmora_shell/shell.h"
#include "vornocr/vornocr.h"

namespace velmora::testing {

inline vorn_ocr::OcrPipeline synthetic_engine() {
  using vorn_ocr_core::testing::synthetic_model;
  static const auto dictionary = vorn_ocr_core::testing::write_temp_file("app_dict.txt", "x\n");
  vorn_ocr::VORNOCRBuilder builder(synthetic_model("det_bright.onnx"),
                                   synthetic_model("rec_dark_columns.onnx"), dictionary);
  auto built = std::move(builder).build();
  if (!built) std::abort();
  return std::move(built).value();
}

inline void load_synthetic_engine(OcrState& state) {
  auto slot = state.engine.lock();
  if (!slot) std::abort();
  **slot = synthetic_engine();
}

// A dark picture of a monitor with white 16 x 8 rectangles at the given corners.
inline velmora_shell::RgbaImage page_with_boxes(
    uint32_t width, uint32_t height, std::initializer_list<std::pair<uint32_t, uint32_t>> corners) {
  velmora_shell::RgbaImage picture;
  picture.width = width;
  picture.height = height;
  picture.pixels.assign(size_t(width) * height * 4, 0);
  for (size_t i = 3; i < picture.pixels.size(); i += 4) picture.pixels[i] = 255;
  for (auto [x0, y0] : corners) {
    for (uint32_t y = y0; y < y0 + 8; ++y) {
      for (uint32_t x = x0; x < x0 + 16; ++x) {
        uint8_t* p = picture.pixels.data() + (size_t(y) * width + x) * 4;
        p[0] = p[1] = p[2] = 255;
      }
    }
  }
  return picture;
}

}  // namespace velmora::testing
