// The DB text detector: resize, normalise, run, post-process into boxes per image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/inference/model_session.h"
#include "core/inference/session_config.h"
#include "core/ndarray.h"
#include "core/result.h"
#include "image/image.h"
#include "processors/detection/db_postprocess.h"
#include "processors/detection/resize_detection.h"
#include "processors/normalize/normalizer.h"

namespace vorn_ocr_core {

struct DBModelConfig {
  CommonModelConfig common;
  uint64_t max_candidates = 1000;
  float score_threshold = 0.3f;
  float box_threshold = 0.6f;
  float unclip_ratio = 1.5f;
  bool dilate = false;
  ScoreRegion score_region = ScoreRegion::Box;
  BoxShape box_shape = BoxShape::Quad;
  std::optional<uint32_t> limit_side;
  std::optional<uint32_t> max_side_limit;
  std::optional<uint32_t> long_side;
  std::optional<LimitMode> limit_mode;
};

struct DBModel {
  ModelSession session;
  ImageNormalizer normalizer;
  DetResizeConfig resize;
  DBPostProcessConfig postprocess;
};

struct DetectionOutput {
  std::vector<std::vector<Polygon>> boxes;  // per input image, in input order
  std::vector<std::vector<float>> scores;   // parallel to boxes
};

Result<DBModel> build_db_model(DBModelConfig config, const std::filesystem::path& model_path);

// The three thresholds replace the model's post-processing values for this call.
Result<DetectionOutput> db_predict(const DBModel& model, std::vector<RgbImage> images,
                                   float score_threshold, float box_threshold, float unclip_ratio);

// The model's first output as a 4-D array.
Result<Array4> db_forward(const DBModel& model, const Array4& input);

DBModelConfig db_config_with_session(DBModelConfig config, SessionConfig session);

}  // namespace vorn_ocr_core
