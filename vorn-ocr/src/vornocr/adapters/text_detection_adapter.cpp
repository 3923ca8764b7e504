/*
 * Turns detection settings into a DB model configuration and runs the detector over image batches.
 * Building validates the settings, fills in unset size limits by text type and keeps the settings
 * beside the model. execute takes its thresholds from the stored settings or from a config given
 * for the call, then pairs the detector's separate box and score lists into scored polygons per
 * image.
 */
#include "vornocr/adapters/text_detection_adapter.h"

#include "core/format.h"

namespace vorn_ocr {

using vorn_ocr_core::format_f32;

Result<TextDetectionAdapter> build_text_detection_adapter(TextDetectionAdapterBuilder builder,
                                                          const std::filesystem::path& model_path) {
  if (auto invalid = builder.config.validate()) return invalid->to_engine_error();

  // A reference into builder, so builder.config must stay intact until the end of the function;
  // moving session_config out doesn't touch it.
  const TextDetectionConfig& c = builder.config;
  vorn_ocr_core::DBModelConfig model_config;
  // Without session settings the model configuration keeps its own default.
  if (builder.session_config)
    model_config.common.session_config = std::move(builder.session_config);
  model_config.max_candidates = c.max_candidates;
  model_config.score_threshold = c.score_threshold;
  model_config.box_threshold = c.box_threshold;
  model_config.unclip_ratio = c.unclip_ratio;
  model_config.dilate = false;
  model_config.score_region = vorn_ocr_core::ScoreRegion::Box;
  // This test ignores case while the limit fallbacks below compare bytes: "Seal" gets polygon
  // boxes but, with its limits unset, side 960 and mode Max instead of 736 and Min.
  model_config.box_shape = text_type_is_seal_lowercase(builder.text_type)
                               ? vorn_ocr_core::BoxShape::Polygon
                               : vorn_ocr_core::BoxShape::Quad;
  model_config.limit_side = effective_limit_side(c, builder.text_type);
  model_config.max_side_limit = effective_max_side_limit(c);
  model_config.long_side = std::nullopt;
  model_config.limit_mode = effective_limit_mode(c, builder.text_type);

  VORN_TRY(auto model, vorn_ocr_core::build_db_model(std::move(model_config), model_path));
  AdapterInfo info{builder.task_name ? *builder.task_name : "text_detection",
                   "Detects text regions in images with bounding boxes", TaskKind::TextDetection};
  return TextDetectionAdapter(std::move(model), std::move(info), builder.config);
}

Result<std::vector<std::vector<ScoredPolygon>>> TextDetectionAdapter::execute(
    ImageBatch batch, const TextDetectionConfig* config) const {
  const TextDetectionConfig& c = config ? *config : config_;
  auto images = take_batch_images(std::move(batch));
  // Just the three thresholds can vary per call. max_candidates and the size limits went into the
  // model at build time, so changing them in a config passed here has no effect.
  auto detected = vorn_ocr_core::db_predict(model_, std::move(images), c.score_threshold,
                                            c.box_threshold, c.unclip_ratio);
  if (!detected) {
    return vorn_ocr_core::wrap_adapter_error(
        kName,
        "failed to detect text (score_threshold=" + format_f32(c.score_threshold) +
            ", box_threshold=" + format_f32(c.box_threshold) +
            ", unclip_ratio=" + format_f32(c.unclip_ratio) + ")",
        std::move(detected).error());
  }
  auto output = std::move(detected).value();
  // Sized by image up front, so an image without boxes keeps an empty list and later images keep
  // their positions.
  std::vector<std::vector<ScoredPolygon>> per_image(output.boxes.size());
  for (size_t k = 0; k < output.boxes.size(); ++k) {
    auto& boxes = output.boxes[k];
    const auto& scores = output.scores[k];
    per_image[k].reserve(boxes.size());
    // Stops at the shorter list: three boxes with two scores give two polygons.
    for (size_t i = 0; i < boxes.size() && i < scores.size(); ++i) {
      per_image[k].push_back(ScoredPolygon{std::move(boxes[i]), scores[i]});
    }
  }
  return per_image;
}

}  // namespace vorn_ocr
