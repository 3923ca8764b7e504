// The optional document stages of a prediction: orientation correction and rectification of
// whole pages before detection, and the upside-down test of text lines before recognition.
#pragma once

#include <cstdint>
#include <vector>

#include "core/result.h"
#include "vornocr/adapters/orientation_adapters.h"
#include "vornocr/adapters/uvdoc_rectifier_adapter.h"
#include "vornocr/run_records.h"

namespace vorn_ocr {

struct OrientedImage {
  SharedImage image;
  std::optional<DocumentRotation> rotation;
};

// Every PreparedImage field but input_image. With both adapters absent the working image is
// `image` itself and nothing else is set.
Result<PreparedImage> prepare_document(const DocumentOrientationAdapter* orientation,
                                       const UVDocRectifierAdapter* rectifier, SharedImage image);

// Classifies the page and turns it upright: class 1, 2, 3 turn by 90 counter-clockwise, 180 and
// 90 clockwise; the record holds class * 90 and the turned image's size.
Result<OrientedImage> correct_orientation(SharedImage image,
                                          const DocumentOrientationAdapter& adapter);

// Sets each crop's line angle (class * 180) and turns class-1 crops by 180 degrees.
Result<void> orient_text_lines(const TextLineOrientationAdapter& adapter,
                               std::vector<RegionCrop>& crops);

// Maps a polygon of the turned image back into the caller's image.
vorn_ocr_core::Polygon unrotate_polygon(const vorn_ocr_core::Polygon& polygon, float angle,
                                        uint32_t width, uint32_t height);
std::vector<vorn_ocr_core::Polygon> unrotate_word_boxes(
    const std::vector<vorn_ocr_core::Polygon>& boxes, float angle, uint32_t width, uint32_t height);

}  // namespace vorn_ocr
