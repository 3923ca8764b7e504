// Detection resize: picks each image's detector input size and resizes it.
#pragma once

namespace vorn_ocr_core {

// Per-image record of the detection resize, four f32 values in this order.
struct DetShapeInfo {
  float src_h = 0;    // height as passed in, before any padding
  float src_w = 0;    // width as passed in, before any padding
  float ratio_h = 1;  // resized height / height after padding
  float ratio_w = 1;  // resized width / width after padding
};

}  // namespace vorn_ocr_core
