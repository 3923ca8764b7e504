// The recognition stage of a prediction: reads every queued crop and fills its region slot.
#pragma once

#include <optional>
#include <vector>

#include "core/result.h"
#include "vornocr/run_records.h"

namespace vorn_ocr {

struct PipelineStages;
using vorn_ocr_core::Polygon;

// Sorts the queue by aspect ratio (stable), recognises it in batches of the engine's region
// batch size and stores each result in slot (image index, region index).
vorn_ocr_core::Result<void> recognize_regions(const PipelineStages& stages, RecognitionQueue queue,
                                              RegionSlots& slots);

// The four-point box (x0, y0), (x1, y0), (x1, y1), (x0, y1).
Polygon make_quad(float x0, float y0, float x1, float y1);

// One box per recognised character inside the region's bounds: by CTC column when the
// recogniser gave column indices and a time-step count, else by relative position.
// `aspect_ratio` is the crop's, `batch_max_ratio` the largest of its batch.
std::optional<std::vector<Polygon>> word_boxes_for_region(
    const Polygon& polygon, float aspect_ratio, float batch_max_ratio, const std::string& text,
    const std::vector<float>& positions, const std::vector<size_t>& col_indices, size_t step_count);

}  // namespace vorn_ocr
