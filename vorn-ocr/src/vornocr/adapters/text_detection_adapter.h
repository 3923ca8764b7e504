// The detection task: wraps the DB detector.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/inference/session_config.h"
#include "core/result.h"
#include "models/detection/db.h"
#include "vornocr/adapters/adapter_info.h"
#include "vornocr/image_batch.h"
#include "vornocr/task_config.h"

namespace vorn_ocr {

using vorn_ocr_core::Polygon;
using vorn_ocr_core::Result;

struct ScoredPolygon {
  Polygon polygon;
  float score = 0;
};

class TextDetectionAdapter {
 public:
  // Names this adapter in the errors that execute wraps.
  static constexpr const char* kName = "TextDetectionAdapter";

  TextDetectionAdapter(vorn_ocr_core::DBModel model, AdapterInfo info, TextDetectionConfig config)
      : model_(std::move(model)), info_(std::move(info)), config_(config) {}

  // One list of scored polygons per image, in batch order. `config` replaces the adapter's
  // thresholds for this call only.
  Result<std::vector<std::vector<ScoredPolygon>>> execute(
      ImageBatch batch, const TextDetectionConfig* config = nullptr) const;

  const AdapterInfo& info() const { return info_; }
  const TextDetectionConfig& config() const { return config_; }
  // The reference is valid as long as the adapter lives and isn't moved from.
  const vorn_ocr_core::DBModel& model() const { return model_; }

 private:
  vorn_ocr_core::DBModel model_;
  AdapterInfo info_;
  // Supplies the thresholds when execute gets a null config.
  TextDetectionConfig config_;
};

struct TextDetectionAdapterBuilder {
  std::optional<vorn_ocr_core::SessionConfig> session_config;
  // Setting text_type doesn't change these values; the per-type defaults of
  // TextDetectionConfig::for_text_type have to be assigned here by the caller.
  TextDetectionConfig config;
  // Read while building, for the box shape and the fallbacks of unset limits, and not kept in the
  // adapter.
  std::optional<std::string> text_type;
  std::optional<std::string> task_name;

  // Needs a temporary or a moved builder, and hands the builder on by move so that calls can be
  // chained.
  TextDetectionAdapterBuilder with_session_config(vorn_ocr_core::SessionConfig session) && {
    session_config = std::move(session);
    return std::move(*this);
  }
};

Result<TextDetectionAdapter> build_text_detection_adapter(TextDetectionAdapterBuilder builder,
                                                          const std::filesystem::path& model_path);

}  // namespace vorn_ocr
