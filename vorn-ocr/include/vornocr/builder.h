// The one way to make an OCR engine: name the three model files, optionally set options,
// then build.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/inference/session_config.h"
#include "core/result.h"
#include "vornocr/pipeline.h"
#include "vornocr/task_config.h"

namespace vorn_ocr {

class VORNOCRBuilder {
 public:
  // Opens no file and cannot fail; `build` does the work.
  VORNOCRBuilder(std::filesystem::path detection_model_path,
                 std::filesystem::path recognition_model_path,
                 std::filesystem::path dictionary_path);

  // Optional stages, each built only when its model file is given.
  VORNOCRBuilder& document_orientation_model_path(std::filesystem::path path);
  VORNOCRBuilder& text_line_orientation_model_path(std::filesystem::path path);
  VORNOCRBuilder& rectification_model_path(std::filesystem::path path);

  // Every model's sessions are made with a copy of these settings.
  VORNOCRBuilder& session_config(vorn_ocr_core::SessionConfig config);
  VORNOCRBuilder& detection_config(TextDetectionConfig config);
  VORNOCRBuilder& recognition_config(TextRecognitionConfig config);
  VORNOCRBuilder& text_type(std::string text_type);
  VORNOCRBuilder& image_batch_size(size_t size);
  VORNOCRBuilder& region_batch_size(size_t size);
  VORNOCRBuilder& return_word_box(bool enabled);

  // Validates the options, reads the dictionary and loads every model. Nothing of a failed
  // build survives.
  vorn_ocr_core::Result<OcrPipeline> build() &&;

 private:
  std::filesystem::path detection_model_path_;
  std::filesystem::path recognition_model_path_;
  std::filesystem::path dictionary_path_;
  std::optional<std::filesystem::path> document_orientation_model_path_;
  std::optional<std::filesystem::path> text_line_orientation_model_path_;
  std::optional<std::filesystem::path> rectification_model_path_;
  std::optional<vorn_ocr_core::SessionConfig> session_config_;
  std::optional<TextDetectionConfig> detection_config_;
  std::optional<TextRecognitionConfig> recognition_config_;
  std::optional<std::string> text_type_;
  std::optional<size_t> image_batch_size_;
  std::optional<size_t> region_batch_size_;
  bool return_word_box_ = false;
};

}  // namespace vorn_ocr
