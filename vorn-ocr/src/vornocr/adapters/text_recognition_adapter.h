// The recognition task: wraps the CRNN recogniser and filters its texts by score.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/inference/session_config.h"
#include "core/result.h"
#include "models/recognition/crnn.h"
#include "vornocr/adapters/adapter_info.h"
#include "vornocr/image_batch.h"
#include "vornocr/task_config.h"

namespace vorn_ocr {

using vorn_ocr_core::RecognitionOutput;
using vorn_ocr_core::Result;

class TextRecognitionAdapter {
 public:
  static constexpr const char* kName = "TextRecognitionAdapter";

  TextRecognitionAdapter(vorn_ocr_core::CrnnModel model, AdapterInfo info,
                         TextRecognitionConfig config, bool return_word_box)
      : model_(std::move(model)),
        info_(std::move(info)),
        config_(config),
        return_word_box_(return_word_box) {}

  // One entry per crop in batch order; a text scored below the threshold comes back empty.
  Result<RecognitionOutput> execute(ImageBatch batch,
                                    const TextRecognitionConfig* config = nullptr) const;

  const AdapterInfo& info() const { return info_; }
  const TextRecognitionConfig& config() const { return config_; }
  bool return_word_box() const { return return_word_box_; }
  const vorn_ocr_core::CrnnModel& model() const { return model_; }

 private:
  vorn_ocr_core::CrnnModel model_;
  AdapterInfo info_;
  TextRecognitionConfig config_;
  bool return_word_box_;
};

struct TextRecognitionAdapterBuilder {
  std::array<size_t, 3> rec_image_shape{3, 48, 320};
  std::optional<vorn_ocr_core::SessionConfig> session_config;
  TextRecognitionConfig config;
  std::optional<std::vector<std::string>> dictionary;
  std::optional<std::string> task_name;
  bool return_word_box = false;

  TextRecognitionAdapterBuilder with_session_config(vorn_ocr_core::SessionConfig session) && {
    session_config = std::move(session);
    return std::move(*this);
  }
};

Result<TextRecognitionAdapter> build_text_recognition_adapter(
    TextRecognitionAdapterBuilder builder, const std::filesystem::path& model_path);

// The score filter applied to every recogniser answer (exposed for tests).
RecognitionOutput filter_recognition_output(RecognitionOutput output, float score_threshold);

}  // namespace vorn_ocr
