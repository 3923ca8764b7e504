/*
 * Supplies the detection defaults for each text type, fills in limits that a configuration leaves
 * unset, and checks configured values against their ranges. Text types are compared in two ways:
 * an exact byte match picks limits and thresholds, while a separate test ignores case by
 * converting to UTF-16 and lower-casing with ICU. The effective_* functions let a configured value
 * win and otherwise fall back to the same numbers as the defaults. Each validate stops at the
 * first broken rule and returns nullopt when none is broken.
 */
#include "vornocr/task_config.h"

#include <unicode/ustring.h>

#include <limits>

#include "core/format.h"

namespace vorn_ocr {
namespace {

using vorn_ocr_core::ConfigValidationError;
using vorn_ocr_core::format_f32;
using vorn_ocr_core::LimitMode;

// Both bounds included; NaN lies outside.
bool in_unit_range(float v) {
  return v >= 0.0f && v <= 1.0f;
}

ConfigValidationError invalid(std::string message) {
  return ConfigValidationError::InvalidConfig{std::move(message)};
}

std::string unit_range_message(std::string_view field) {
  return std::string(field) + " must be between " + format_f32(0.0f) + " and " + format_f32(1.0f);
}

// Full Unicode lower-case mapping (root locale, so context rules such as final sigma apply
// but no language-specific ones). Invalid UTF-8 becomes U+FFFD, which never lower-cases to
// an ASCII letter, so it cannot make a text equal to "seal".
std::u16string lowercase_utf16(std::string_view utf8) {
  // ICU counts in int32_t; a text this long is not "seal" anyway.
  if (utf8.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 4)) return {};
  // Both ICU steps run twice: once without a buffer to learn the length, then again to write. The
  // sizing call reports U_BUFFER_OVERFLOW_ERROR for non-empty text, so that status counts as
  // success here.
  UErrorCode status = U_ZERO_ERROR;
  int32_t units = 0;
  int32_t substitutions = 0;
  const auto len = static_cast<int32_t>(utf8.size());
  u_strFromUTF8WithSub(nullptr, 0, &units, utf8.data(), len, 0xFFFD, &substitutions, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return {};
  std::u16string src(static_cast<size_t>(units), u'\0');
  // ICU functions return at once when handed a failure status, so the overflow left by the sizing
  // call must be cleared before the writing call.
  status = U_ZERO_ERROR;
  // The capacity is exactly the text length, leaving no room for a terminator. ICU signals that
  // with a warning, which U_FAILURE does not count as an error.
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(src.data()), units, &units, utf8.data(), len,
                       0xFFFD, &substitutions, &status);
  if (U_FAILURE(status)) return {};

  // Lower-casing can lengthen a text (U+0130 becomes two units); ask for the size first.
  status = U_ZERO_ERROR;
  const int32_t needed =
      u_strToLower(nullptr, 0, reinterpret_cast<const UChar*>(src.data()), units, "", &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return {};
  std::u16string lower(static_cast<size_t>(needed), u'\0');
  status = U_ZERO_ERROR;
  u_strToLower(reinterpret_cast<UChar*>(lower.data()), needed,
               reinterpret_cast<const UChar*>(src.data()), units, "", &status);
  // Failures yield an empty string, which differs from "seal", so the caller simply gets false.
  if (U_FAILURE(status)) return {};
  return lower;
}

}  // namespace

// Exact bytes only: "Seal" and an absent type both give false.
bool text_type_is_seal(const TextType& text_type) {
  return text_type && *text_type == "seal";
}

bool text_type_is_table(const TextType& text_type) {
  return text_type && *text_type == "table";
}

// Unlike text_type_is_seal, this accepts "SEAL" and "SeAl".
bool text_type_is_seal_lowercase(const TextType& text_type) {
  return text_type && lowercase_utf16(*text_type) == u"seal";
}

// The exact match decides, so "SEAL" receives the general values. "table" differs from general
// text only in its box threshold, 0.4 instead of 0.6.
TextDetectionConfig TextDetectionConfig::for_text_type(const TextType& text_type) {
  TextDetectionConfig c;
  c.max_side_limit = 4000;
  c.max_candidates = 1000;
  if (text_type_is_seal(text_type)) {
    c.limit_side = 736;
    c.limit_mode = LimitMode::Min;
    c.score_threshold = 0.2f;
    c.box_threshold = 0.6f;
    c.unclip_ratio = 0.5f;
  } else {
    c.limit_side = 960;
    c.limit_mode = LimitMode::Max;
    c.score_threshold = 0.3f;
    c.box_threshold = text_type_is_table(text_type) ? 0.4f : 0.6f;
    c.unclip_ratio = 2.0f;
  }
  return c;
}

// The limit fields are not checked here; only the thresholds, the ratio and the candidate count
// are.
std::optional<ConfigValidationError> TextDetectionConfig::validate() const {
  if (!in_unit_range(score_threshold)) return invalid(unit_range_message("score_threshold"));
  if (!in_unit_range(box_threshold)) return invalid(unit_range_message("box_threshold"));
  // Only a value that compares below 0 fails; a NaN ratio passes, and post-processing then
  // keeps no candidate instead of converting an undefined offset.
  if (unclip_ratio < 0.0f) return invalid("unclip_ratio must be at least " + format_f32(0.0f));
  if (max_candidates < 1) return invalid("max_candidates must be at least 1");
  return std::nullopt;
}

// The fallbacks repeat the numbers in for_text_type, so a change to one belongs in the other too.
uint32_t effective_limit_side(const TextDetectionConfig& config, const TextType& text_type) {
  if (config.limit_side) return *config.limit_side;
  return text_type_is_seal(text_type) ? 736 : 960;
}

// Resolved independently of the side: a "seal" configuration that sets only limit_side to 1280
// still gets Min.
LimitMode effective_limit_mode(const TextDetectionConfig& config, const TextType& text_type) {
  if (config.limit_mode) return *config.limit_mode;
  return text_type_is_seal(text_type) ? LimitMode::Min : LimitMode::Max;
}

uint32_t effective_max_side_limit(const TextDetectionConfig& config) {
  return config.max_side_limit.value_or(4000);
}

std::optional<ConfigValidationError> TextRecognitionConfig::validate() const {
  if (!in_unit_range(score_threshold)) return invalid(unit_range_message("score_threshold"));
  if (max_text_length < 1) return invalid("max_text_length must be at least 1");
  return std::nullopt;
}

std::optional<ConfigValidationError> OrientationConfig::validate() const {
  if (!in_unit_range(score_threshold)) return invalid(unit_range_message("score_threshold"));
  if (topk < 1) return invalid("topk must be at least 1");
  return std::nullopt;
}

std::optional<ConfigValidationError> UVDocRectifierConfig::validate() const {
  if (rec_image_shape.channels == 0)
    return invalid("rec_image_shape channels must be greater than 0");
  // Height and width go together: 3 channels with 0 by 0 passes, while a height of 512 with a
  // width of 0 fails.
  if ((rec_image_shape.height == 0) != (rec_image_shape.width == 0)) {
    return invalid("rec_image_shape height and width must both be set or both be zero");
  }
  return std::nullopt;
}

// Both ends of the range are allowed. The error carries the field name, the accepted range and the
// rejected value as text.
vorn_ocr_core::Result<void> validate_batch_size(std::string_view field, size_t value) {
  if (value >= 1 && value <= kMaxBatchSize) return {};
  return vorn_ocr_core::validation_error(
      "VORNOCRBuilder", field, "1..=" + std::to_string(kMaxBatchSize), std::to_string(value));
}

}  // namespace vorn_ocr
