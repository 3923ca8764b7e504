#include "vornocr/pipeline.h"

#include "core/log.h"
#include "core/memory.h"
#include "utils/transform/crop.h"
#include "vornocr/document_stages.h"
#include "vornocr/reading_order.h"
#include "vornocr/recognition_stage.h"

namespace vorn_ocr {
namespace {

constexpr size_t kDefaultImageBatch = 8;
constexpr size_t kQueueLimit = 4096;

}  // namespace

std::vector<Polygon> boxes_from_detection(std::vector<ScoredPolygon> detections) {
  std::vector<Polygon> boxes;
  boxes.reserve(detections.size());
  for (auto& d : detections) boxes.push_back(std::move(d.polygon));
  return boxes;
}

std::vector<SharedImage> crop_boxes(SharedImage image, std::vector<Polygon> boxes) {
  auto crops = vorn_ocr_core::crop_region(*image, boxes);
  image.reset();
  return crops;
}

vorn_ocr_core::Result<std::vector<OcrImageResult>> OcrPipeline::predict(
    std::vector<RgbImage> images) const {
  // Whichever way the call ends, what its stages freed goes back to the system.
  struct ReleaseOnReturn {
    ~ReleaseOnReturn() { vorn_ocr_core::release_free_memory(); }
  } release;
  const size_t n = images.size();
  if (n == 0)
    return vorn_ocr_core::validation_error("OCR Pipeline", "images", "non-empty slice",
                                           "empty slice");

  // Preparation: with no document stages the working image is the input itself.
  std::vector<PreparedImage> prepared;
  prepared.reserve(n);
  for (auto& image : images) {
    SharedImage input = vorn_ocr_core::share_image(std::move(image));
    VORN_TRY(
        PreparedImage p,
        prepare_document(document_orientation_adapter ? &*document_orientation_adapter : nullptr,
                         rectifier_adapter ? &*rectifier_adapter : nullptr, input));
    p.input_image = std::move(input);
    prepared.push_back(std::move(p));
  }
  images.clear();

  // Detection in batches, with a one-image retry when a batch fails.
  size_t batch = image_batch_size.value_or(kDefaultImageBatch);
  if (batch == 0) batch = 1;
  std::vector<std::vector<Polygon>> boxes(n);
  auto sorted = [&](std::vector<ScoredPolygon> detections) {
    return sort_reading_order(text_type, boxes_from_detection(std::move(detections)));
  };
  for (size_t s = 0; s < n; s += batch) {
    const size_t e = std::min(s + batch, n);
    std::vector<SharedImage> handles;
    for (size_t i = s; i < e; ++i) handles.push_back(prepared[i].working_image);
    auto detected = detection_adapter.execute(make_image_batch(std::move(handles)));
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
               detection_adapter.execute(make_image_batch({prepared[i].working_image})));
      boxes[i] = single.empty() ? std::vector<Polygon>{} : sorted(std::move(single.front()));
    }
  }

  // Crops, queued for recognition; a full queue is recognised before more crops are made.
  RegionSlots slots(n);
  size_t total = 0;
  for (size_t i = 0; i < n; ++i) {
    slots[i].resize(boxes[i].size());
    total += boxes[i].size();
  }
  RecognitionQueue queue;
  if (total > 0) queue.reserve(std::min(total, kQueueLimit));
  for (size_t i = 0; i < n; ++i) {
    if (boxes[i].empty()) continue;
    auto crops = crop_boxes(prepared[i].working_image, boxes[i]);
    std::vector<RegionCrop> region_crops;
    region_crops.reserve(crops.size());
    for (size_t k = 0; k < crops.size(); ++k) {
      if (!crops[k]) continue;
      RegionCrop rc;
      rc.polygon = boxes[i][k];
      rc.aspect_ratio = crop_aspect_ratio(*crops[k]);
      rc.crop = std::move(crops[k]);
      rc.region_index = k;
      region_crops.push_back(std::move(rc));
    }
    if (line_orientation_adapter && !region_crops.empty()) {
      VORN_CHECK(orient_text_lines(*line_orientation_adapter, region_crops));
    }
    for (auto& rc : region_crops) {
      queue.push_back(RecognitionQueueItem{i, std::move(rc)});
      if (queue.size() == kQueueLimit) {
        VORN_CHECK(recognize_regions(*this, std::move(queue), slots));
        queue = {};
        queue.reserve(kQueueLimit);
      }
    }
  }
  if (!queue.empty()) VORN_CHECK(recognize_regions(*this, std::move(queue), slots));

  std::vector<OcrImageResult> results;
  results.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    OcrImageResult r;
    for (auto& slot : slots[i]) {
      if (slot) r.regions.push_back(std::move(*slot));
    }
    if (const auto& turn = prepared[i].rotation) {
      // Back into the caller's image, which the document stage turned upright.
      for (auto& region : r.regions) {
        region.polygon = unrotate_polygon(region.polygon, turn->angle, turn->width, turn->height);
        if (region.detection_polygon)
          region.detection_polygon =
              unrotate_polygon(*region.detection_polygon, turn->angle, turn->width, turn->height);
        if (region.recognition_polygon)
          region.recognition_polygon =
              unrotate_polygon(*region.recognition_polygon, turn->angle, turn->width, turn->height);
        if (region.word_boxes)
          region.word_boxes =
              unrotate_word_boxes(*region.word_boxes, turn->angle, turn->width, turn->height);
      }
    }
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

}  // namespace vorn_ocr
