// Detection resize: picks each image's detector input size and resizes it.
#pragma once

#include <cstdint>

namespace vorn_ocr_core {

// How a detection side limit applies.
enum class LimitMode : uint8_t {
  Min = 0,   // scale up until the smaller side reaches the limit
  Max = 1,   // scale down until the longer side fits the limit
  Long = 2,  // scale so that the longer side equals the limit
};

// Per-image record of the detection resize, four f32 values in this order.
struct DetShapeInfo {
  float src_h = 0;    // height as passed in, before any padding
  float src_w = 0;    // width as passed in, before any padding
  float ratio_h = 1;  // resized height / height after padding
  float ratio_w = 1;  // resized width / width after padding
};

}  // namespace vorn_ocr_core
