#include "vornocr/pipeline.h"

#include "core/log.h"
#include "core/memory.h"
#include "processors/geometry/crop.h"
#include "vornocr/document_stages.h"
#include "vornocr/image_batch.h"
#include "vornocr/pipeline_stages.h"
#include "vornocr/reading_order.h"
#include "vornocr/recognition_stage.h"
#include "vornocr/run_records.h"

namespace vorn_ocr {
namespace {

constexpr size_t kDefaultImageBatch = 8;
constexpr size_t kQueueLimit = 4096;

using ImageBoxes = std::vector<std::vector<Polygon>>;  // by image index, in reading order

// Whichever way a prediction ends, what its stages freed goes back to the system.
struct ReleaseOnReturn {
  ~ReleaseOnReturn() { vorn_ocr_core::release_free_memory(); }
};

// Every image shared and passed through the document stages; with none of them the working
// image is the input itself. The caller's list is left empty.
Result<std::vector<PreparedImage>> prepare_images(const PipelineStages& stages,
                                                  std::vector<RgbImage>& images) {
  std::vector<PreparedImage> prepared;
  prepared.reserve(images.size());
  for (auto& image : images) {
    SharedImage input = vorn_ocr_core::share_image(std::move(image));
    VORN_TRY(
        PreparedImage p,
        prepare_document(
            stages.document_orientation_adapter ? &*stages.document_orientation_adapter : nullptr,
            stages.rectifier_adapter ? &*stages.rectifier_adapter : nullptr, input));
    p.input_image = std::move(input);
    prepared.push_back(std::move(p));
  }
  images.clear();
  return prepared;
}

// The polygons of one image's detections, in order; the scores are dropped.
std::vector<Polygon> boxes_from_detection(std::vector<ScoredPolygon> detections) {
  std::vector<Polygon> boxes;
  boxes.reserve(detections.size());
  for (auto& d : detections) boxes.push_back(std::move(d.polygon));
  return boxes;
}

// Each image's boxes in reading order, detected in batches of the image batch size; when a
// batch fails, its images are detected again one by one.
Result<ImageBoxes> detect_boxes(const PipelineStages& stages,
                                const std::vector<PreparedImage>& prepared) {
  const size_t n = prepared.size();
  size_t batch = stages.image_batch_size.value_or(kDefaultImageBatch);
  if (batch == 0) batch = 1;
  ImageBoxes boxes(n);
  auto sorted = [&](std::vector<ScoredPolygon> detections) {
    return sort_reading_order(stages.text_type, boxes_from_detection(std::move(detections)));
  };
  for (size_t s = 0; s < n; s += batch) {
    const size_t e = std::min(s + batch, n);
    std::vector<SharedImage> handles;
    for (size_t i = s; i < e; ++i) handles.push_back(prepared[i].working_image);
    auto detected = stages.detection_adapter.execute(make_image_batch(std::move(handles)));
    if (detected) {
      auto lists = std::move(detected).value();
      for (size_t k = 0; k < lists.size() && s + k < e; ++k)
        boxes[s + k] = sorted(std::move(lists[k]));
      continue;
    }
    if (vorn_ocr_core::log::enabled(vorn_ocr_core::log::Level::Warn)) {
      vorn_ocr_core::log::emit(vorn_ocr_core::log::Level::Warn, "ocr",
                               "Batched text detection failed; falling back to per-image detection",
                               {{"error", detected.error().display()},
                                {"batch_start", std::to_string(s)},
                                {"batch_end", std::to_string(e)}});
    }
    for (size_t i = s; i < e; ++i) {
      VORN_TRY(auto single,
               stages.detection_adapter.execute(make_image_batch({prepared[i].working_image})));
      boxes[i] = single.empty() ? std::vector<Polygon>{} : sorted(std::move(single.front()));
    }
  }
  return boxes;
}

// One empty slot per box of every image.
RegionSlots empty_region_slots(const ImageBoxes& boxes) {
  RegionSlots slots(boxes.size());
  for (size_t i = 0; i < boxes.size(); ++i) slots[i].resize(boxes[i].size());
  return slots;
}

// The crops of one image's boxes that could be cut, each with its box and position, turned by
// the text-line stage when there is one.
Result<std::vector<RegionCrop>> crop_regions(const PipelineStages& stages, SharedImage image,
                                             const std::vector<Polygon>& boxes) {
  auto crops = vorn_ocr_core::crop_region(*image, boxes);
  image.reset();
  std::vector<RegionCrop> region_crops;
  region_crops.reserve(crops.size());
  for (size_t k = 0; k < crops.size(); ++k) {
    if (!crops[k]) continue;
    RegionCrop rc;
    rc.polygon = boxes[k];
    rc.aspect_ratio = crop_aspect_ratio(*crops[k]);
    rc.crop = std::move(crops[k]);
    rc.region_index = k;
    region_crops.push_back(std::move(rc));
  }
  if (stages.line_orientation_adapter && !region_crops.empty()) {
    VORN_CHECK(orient_text_lines(*stages.line_orientation_adapter, region_crops));
  }
  return region_crops;
}

// Every box cut out and read into its slot. The crops wait in one queue; a full queue is
// recognised before more crops are made.
Result<void> recognize_boxes(const PipelineStages& stages,
                             const std::vector<PreparedImage>& prepared, const ImageBoxes& boxes,
                             RegionSlots& slots) {
  size_t total = 0;
  for (const auto& image_boxes : boxes) total += image_boxes.size();
  RecognitionQueue queue;
  if (total > 0) queue.reserve(std::min(total, kQueueLimit));
  for (size_t i = 0; i < prepared.size(); ++i) {
    if (boxes[i].empty()) continue;
    VORN_TRY(auto region_crops, crop_regions(stages, prepared[i].working_image, boxes[i]));
    for (auto& rc : region_crops) {
      queue.push_back(RecognitionQueueItem{i, std::move(rc)});
      if (queue.size() == kQueueLimit) {
        VORN_CHECK(recognize_regions(stages, std::move(queue), slots));
        queue = {};
        queue.reserve(kQueueLimit);
      }
    }
  }
  if (!queue.empty()) VORN_CHECK(recognize_regions(stages, std::move(queue), slots));
  return {};
}

// Back into the caller's image, which the document stage turned upright.
void unrotate_regions(std::vector<RegionResult>& regions, const DocumentRotation& turn) {
  for (auto& region : regions) {
    region.polygon = unrotate_polygon(region.polygon, turn.angle, turn.width, turn.height);
    if (region.detection_polygon)
      region.detection_polygon =
          unrotate_polygon(*region.detection_polygon, turn.angle, turn.width, turn.height);
    if (region.recognition_polygon)
      region.recognition_polygon =
          unrotate_polygon(*region.recognition_polygon, turn.angle, turn.width, turn.height);
    if (region.word_boxes)
      region.word_boxes =
          unrotate_word_boxes(*region.word_boxes, turn.angle, turn.width, turn.height);
  }
}

// One result per image, its filled slots in order, in the caller's coordinates.
std::vector<OcrImageResult> assemble_results(std::vector<PreparedImage>& prepared,
                                             RegionSlots& slots) {
  std::vector<OcrImageResult> results;
  results.reserve(prepared.size());
  for (size_t i = 0; i < prepared.size(); ++i) {
    OcrImageResult r;
    for (auto& slot : slots[i]) {
      if (slot) r.regions.push_back(std::move(*slot));
    }
    if (const auto& turn = prepared[i].rotation) unrotate_regions(r.regions, *turn);
    r.image_name = image_name_for_index(i);
    r.orientation_angle = prepared[i].orientation_angle;
    r.input_image = std::move(prepared[i].input_image);
    r.rectified_image = std::move(prepared[i].rectified_image);
    r.index = i;
    prepared[i].working_image.reset();
    results.push_back(std::move(r));
  }
  return results;
}

}  // namespace

OcrPipeline::OcrPipeline(PipelineStages stages)
    : stages_(std::make_unique<PipelineStages>(std::move(stages))) {}
OcrPipeline::OcrPipeline(OcrPipeline&& other) noexcept = default;
OcrPipeline& OcrPipeline::operator=(OcrPipeline&& other) noexcept = default;
OcrPipeline::~OcrPipeline() = default;

const PipelineStages& pipeline_stages(const OcrPipeline& pipeline) {
  return *pipeline.stages_;
}

PipelineStages take_pipeline_stages(OcrPipeline&& pipeline) {
  PipelineStages stages = std::move(*pipeline.stages_);
  pipeline.stages_.reset();
  return stages;
}

Result<std::vector<OcrImageResult>> OcrPipeline::predict(std::vector<RgbImage> images) const {
  const ReleaseOnReturn release;
  if (images.empty())
    return vorn_ocr_core::validation_error("OCR Pipeline", "images", "non-empty slice",
                                           "empty slice");
  if (!stages_) return vorn_ocr_core::invalid_input("OCR Pipeline: the engine has been moved away");
  const PipelineStages& stages = *stages_;

  VORN_TRY(auto prepared, prepare_images(stages, images));
  VORN_TRY(auto boxes, detect_boxes(stages, prepared));
  RegionSlots slots = empty_region_slots(boxes);
  VORN_CHECK(recognize_boxes(stages, prepared, boxes, slots));
  return assemble_results(prepared, slots);
}

}  // namespace vorn_ocr
