// The input of every task adapter: shared image handles with optional names.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "image/image.h"

namespace vorn_ocr {

using vorn_ocr_core::Result;
using vorn_ocr_core::RgbImage;
using vorn_ocr_core::SharedImage;

struct ImageBatch {
  std::vector<SharedImage> images;
  std::vector<std::optional<std::string>> image_names;  // never set by the pipeline
};

ImageBatch make_image_batch(std::vector<SharedImage> images);
ImageBatch make_owned_image_batch(std::vector<RgbImage> images);

// The batch's images as owned images, in order: an image whose handle is the last one is
// moved out, any other is copied. The names are dropped.
std::vector<RgbImage> take_batch_images(ImageBatch batch);

}  // namespace vorn_ocr
