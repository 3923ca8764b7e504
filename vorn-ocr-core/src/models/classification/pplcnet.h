// The PP-LCNet image classifier: document orientation (4 classes) and text-line orientation
// (2 classes) over one model type.
//
//   ClassifierConfig config;                                  // preprocessing defaults
//   config.preprocess.smaller_side.reset();                   // text lines: straight resize
//   config.preprocess.input_size = {80, 160};
//   VORN_TRY(PPLCNetModel model, build_classifier_model(std::move(config), "cls.onnx"));
//   ClassificationOptions options{{"0", "180"}, 1};
//   VORN_TRY(ClassificationOutput out, classify_images(model, std::move(lines), options));
//   auto per_image = classification_to_image_results(std::move(out));  // best class first
//
// A model is immutable once built; any number of threads may classify with one model at once
// (the session pool serialises the runtime). Failures are EngineError values: building answers
// the session's or the normaliser's error, classify_images the normaliser's or the inference
// errors; post-processing never fails (a bad top-k gives an output without entries).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/inference/model_session.h"
#include "core/inference/session_config.h"
#include "core/ndarray.h"
#include "core/result.h"
#include "image/image.h"
#include "image/resize.h"
#include "processors/normalize/normalizer.h"

namespace vorn_ocr_core {

struct ClassifierInputSize {
  uint32_t height = 224;
  uint32_t width = 224;
  bool operator==(const ClassifierInputSize&) const = default;
};

struct ClassifierPreprocessConfig {
  std::vector<float> mean;
  std::vector<float> std_dev;  // per-channel standard deviation
  // Set: resize so that the smaller side becomes this length, then cut the centred input-size
  // window. Unset: resize straight to the input size.
  std::optional<uint32_t> smaller_side;
  ClassifierInputSize input_size;
  float scale = 1.0f / 255.0f;
  bool channels_last = false;  // false: (N, 3, H, W); true: (N, H, W, 3)
  FilterType filter = FilterType::Triangle;
};

// mean (0.485, 0.456, 0.406), std (0.229, 0.224, 0.225), smaller side 256, input 224 x 224,
// scale 1/255, planar, linear filter.
ClassifierPreprocessConfig classifier_preprocess_defaults();

struct ClassifierConfig {
  std::optional<SessionConfig> session_config;
  ClassifierPreprocessConfig preprocess = classifier_preprocess_defaults();
};

// The configuration with its session settings replaced.
ClassifierConfig classifier_config_with_session(ClassifierConfig config,
                                                SessionConfig session_config);

// Class index to name; nothing in the engine fills one, top_k names classes from it when given.
using ClassNames = std::map<uint64_t, std::string>;

class PPLCNetModel {
 public:
  const ModelSession& session() const { return session_; }
  const ImageNormalizer& normalizer() const { return normalizer_; }
  const std::optional<uint32_t>& smaller_side() const { return smaller_side_; }
  uint32_t input_height() const { return input_height_; }
  uint32_t input_width() const { return input_width_; }
  FilterType filter() const { return filter_; }
  const std::optional<ClassNames>& class_names() const { return class_names_; }

 private:
  friend Result<PPLCNetModel> build_classifier_model(ClassifierConfig config,
                                                     const std::filesystem::path& model_path);
  PPLCNetModel(ModelSession session, ImageNormalizer normalizer,
               const ClassifierPreprocessConfig& preprocess)
      : session_(std::move(session)),
        normalizer_(normalizer),
        smaller_side_(preprocess.smaller_side),
        input_height_(preprocess.input_size.height),
        input_width_(preprocess.input_size.width),
        filter_(preprocess.filter) {}

  ModelSession session_;
  ImageNormalizer normalizer_;
  std::optional<uint32_t> smaller_side_;
  uint32_t input_height_;
  uint32_t input_width_;
  FilterType filter_;
  std::optional<ClassNames> class_names_;
};

// The session (input "x") is created before the normaliser settings are checked, so a bad model
// file is reported before a bad mean or std.
Result<PPLCNetModel> build_classifier_model(ClassifierConfig config,
                                            const std::filesystem::path& model_path);

struct ClassificationOptions {
  std::vector<std::string> labels;  // empty: no names wanted
  uint64_t topk = 1;                // classes kept per image
};

// One entry per row of the model output (per classified image), in input order.
struct ClassificationOutput {
  std::vector<std::vector<uint64_t>> class_ids;  // best first, at most topk
  std::vector<std::vector<float>> scores;        // the model's values, unchanged
  std::optional<std::vector<std::vector<std::string>>> label_names;
};

struct ClassPrediction {
  std::string label;
  uint64_t class_id = 0;
  float score = 0.0f;
  bool operator==(const ClassPrediction&) const = default;
};

// classifier_preprocess, classifier_forward, classifier_postprocess; the first two's errors end
// the call unchanged.
Result<ClassificationOutput> classify_images(const PPLCNetModel& model,
                                             std::vector<RgbImage> images,
                                             const ClassificationOptions& options);

// Resizes (and crops) every image to the input size and normalises them into one tensor;
// images with a zero side are dropped silently.
Result<Array4> classifier_preprocess(const PPLCNetModel& model, std::vector<RgbImage> images);

// Scales so that the smaller side becomes smaller_side (never below the input size on either
// axis), then cuts the centred input-size window. Nothing for an image with a zero side.
std::optional<RgbImage> resize_and_center_crop(const RgbImage& image, uint32_t smaller_side,
                                               uint32_t input_height, uint32_t input_width,
                                               FilterType filter);

// Resizes to exactly input_width x input_height. Nothing for an image with a zero side.
std::optional<RgbImage> resize_to_input(const RgbImage& image, uint32_t input_height,
                                        uint32_t input_width, FilterType filter);

// One run; the first output as a (images, classes) array.
Result<Array2> classifier_forward(const PPLCNetModel& model, const Array4& input);

ClassificationOutput classifier_postprocess(const PPLCNetModel& model, const Array2& scores,
                                            const ClassificationOptions& options);

struct TopKResult {
  std::vector<std::vector<uint64_t>> class_ids;
  std::vector<std::vector<float>> scores;
  std::optional<std::vector<std::vector<std::string>>> names;  // present with class_names
};

// Per row, the k best classes, highest score first; equal scores (a NaN compares equal to
// anything) keep ascending class index. InvalidInput for k = 0 or an empty row.
Result<TopKResult> top_k(const std::optional<ClassNames>& class_names,
                         const std::vector<std::vector<float>>& rows, uint64_t k);

// labels[i] for each class index i, or "class_<i>" when there is no such label.
std::vector<std::string> class_labels(std::span<const uint64_t> class_ids,
                                      std::span<const std::string> labels);

// Per image, one prediction per kept class; nothing at all without label names.
std::vector<std::vector<ClassPrediction>> classification_to_image_results(
    ClassificationOutput output);

}  // namespace vorn_ocr_core
