// Task settings of the OCR pipeline: one record per task, their defaults (by text type for
// detection), and the checks that run on them once, while the engine is built.
//
//   TextDetectionConfig det = TextDetectionConfig::for_text_type(text_type);
//   if (auto bad = det.validate()) return bad->to_engine_error();  // ConfigError
//
// A check never corrects a value: it lets the record through unchanged or answers the first
// failed rule as ConfigValidationError::InvalidConfig, whose display text is
// "invalid configuration: " and the rule's message. The records are plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/inference/error.h"
#include "core/result.h"
#include "processors/detection/limit_mode.h"

namespace vorn_ocr {

// The engine's optional text category; unset means "general".
using TextType = std::optional<std::string>;

// Byte test: the text type is present and its bytes are exactly "seal". Chooses the seal
// detection defaults and the seal fallbacks of limit_side and limit_mode.
bool text_type_is_seal(const TextType& text_type);
// Byte test for "table" (detection defaults only).
bool text_type_is_table(const TextType& text_type);
// Lower-case test: the full Unicode lower-case form of the text type is exactly "seal".
// Chooses polygon boxes and the top-only reading order. Unset never matches.
bool text_type_is_seal_lowercase(const TextType& text_type);

// Settings of the DB text-detection task. The defaults are the detection adapter builder's
// starting values.
struct TextDetectionConfig {
  std::optional<uint32_t> limit_side;
  std::optional<vorn_ocr_core::LimitMode> limit_mode;
  std::optional<uint32_t> max_side_limit;
  size_t max_candidates = 1000;
  float score_threshold = 0.3f;
  float box_threshold = 0.6f;
  float unclip_ratio = 1.5f;

  // The engine builder's detection settings when it was given none: "seal", "table" (both
  // byte-exact) or general for anything else, unset included.
  static TextDetectionConfig for_text_type(const TextType& text_type);

  [[nodiscard]] std::optional<vorn_ocr_core::ConfigValidationError> validate() const;

  bool operator==(const TextDetectionConfig&) const = default;
};

// What the detection adapter uses for the optional fields that a configuration leaves unset.
uint32_t effective_limit_side(const TextDetectionConfig& config,
                              const TextType& text_type);  // 736 seal, else 960
vorn_ocr_core::LimitMode effective_limit_mode(const TextDetectionConfig& config,
                                              const TextType& text_type);  // Min seal, else Max
uint32_t effective_max_side_limit(const TextDetectionConfig& config);      // 4000

// Settings of the text-recognition task.
struct TextRecognitionConfig {
  size_t max_text_length = 25;  // validated only; recognition never cuts texts to it
  float score_threshold = 0.0f;

  [[nodiscard]] std::optional<vorn_ocr_core::ConfigValidationError> validate() const;

  bool operator==(const TextRecognitionConfig&) const = default;
};

// Settings of an orientation-classification task (document and text-line orientation).
// The member defaults are the document-orientation stage's.
struct OrientationConfig {
  size_t topk = 4;
  float score_threshold = 0.5f;  // validated only; the orientation adapters do not filter by it

  static OrientationConfig document_orientation() { return {4, 0.5f}; }
  static OrientationConfig text_line_orientation() { return {2, 0.5f}; }

  [[nodiscard]] std::optional<vorn_ocr_core::ConfigValidationError> validate() const;

  bool operator==(const OrientationConfig&) const = default;
};

// The classifier input size (height x width) that each orientation stage's adapter builder
// holds beside its OrientationConfig.
inline constexpr uint32_t kDocumentOrientationInputHeight = 224;
inline constexpr uint32_t kDocumentOrientationInputWidth = 224;
inline constexpr uint32_t kTextLineOrientationInputHeight = 80;
inline constexpr uint32_t kTextLineOrientationInputWidth = 160;

// Channels, height, width.
struct ImageShape {
  size_t channels = 0;
  size_t height = 0;
  size_t width = 0;
  bool operator==(const ImageShape&) const = default;
};

// Settings of the document-rectification task. rec_image_shape is validated and kept; the
// rectifier model's input shape is the adapter builder's separate model_input_shape.
struct UVDocRectifierConfig {
  ImageShape rec_image_shape{3, 0, 0};

  [[nodiscard]] std::optional<vorn_ocr_core::ConfigValidationError> validate() const;

  bool operator==(const UVDocRectifierConfig&) const = default;
};

// The rectifier adapter builder's model_input_shape as the engine builds the stage.
inline constexpr ImageShape kRectifierModelInputShape{3, 512, 512};
// The recognition adapter builder's rec_image_shape as the engine builds it.
inline constexpr ImageShape kRecognitionImageShape{3, 48, 320};

inline constexpr size_t kMaxBatchSize = 4096;

// The engine builder's rule for image_batch_size and region_batch_size: 1..=4096, else
// InvalidInput "Validation failed in VORNOCRBuilder: field '<field>' expected 1..=4096, but
// got '<value>'".
vorn_ocr_core::Result<void> validate_batch_size(std::string_view field, size_t value);

}  // namespace vorn_ocr
