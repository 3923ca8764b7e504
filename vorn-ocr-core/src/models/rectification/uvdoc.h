// The UVDoc document rectifier: flattens photographed or curved pages.
//
//   UVDocConfig config;                                      // input 3 x 512 x 512
//   VORN_TRY(UVDocModel model, build_uvdoc_model(std::move(config), "uvdoc.onnx"));
//   VORN_TRY(std::vector<RgbImage> flat, rectify_documents(model, std::move(pages)));
//   // flat[i] has the size of pages[i]
//
// The model reads blue, green and red planes of byte / 255 (input "image") and answers the
// flattened page as blue, green and red planes on a 0 .. 1 scale; values outside it are clamped.
// A model is immutable once built; any number of threads may rectify with one model at once
// (the session pool serialises the runtime). Failures are EngineError values; no partial result
// is ever returned.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "core/inference/model_session.h"
#include "core/inference/session_config.h"
#include "core/ndarray.h"
#include "core/result.h"
#include "image/image.h"
#include "processors/normalize/normalizer.h"

namespace vorn_ocr_core {

// Channels (stored, never read), height, width. With height and width both non-zero every page
// is scaled to exactly width x height before the model; otherwise pages enter at their own size.
struct UVDocInputShape {
  uint64_t channels = 3;
  uint64_t height = 512;
  uint64_t width = 512;
  bool operator==(const UVDocInputShape&) const = default;
};

struct UVDocConfig {
  std::optional<SessionConfig> session_config;
  UVDocInputShape input_shape;
};

// The configuration with its session settings replaced.
UVDocConfig uvdoc_config_with_session(UVDocConfig config, SessionConfig session_config);

class UVDocModel {
 public:
  const ModelSession& session() const { return session_; }
  const ImageNormalizer& normalizer() const { return normalizer_; }
  const UVDocInputShape& input_shape() const { return input_shape_; }
  float output_scale() const { return output_scale_; }

 private:
  friend Result<UVDocModel> build_uvdoc_model(UVDocConfig config,
                                              const std::filesystem::path& model_path);
  UVDocModel(ModelSession session, ImageNormalizer normalizer, UVDocInputShape input_shape)
      : session_(std::move(session)), normalizer_(normalizer), input_shape_(input_shape) {}

  ModelSession session_;
  ImageNormalizer normalizer_;
  UVDocInputShape input_shape_;
  float output_scale_ = 255.0f;
};

Result<UVDocModel> build_uvdoc_model(UVDocConfig config, const std::filesystem::path& model_path);

// One rectified image per input, in input order, each at its input's size.
Result<std::vector<RgbImage>> rectify_documents(const UVDocModel& model,
                                                std::vector<RgbImage> images);

// Width and height of an input image before any scaling.
struct SourceSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const SourceSize&) const = default;
};

struct UVDocBatch {
  Array4 input;  // (N, 3, H, W), planes blue, green, red
  std::vector<SourceSize> source_sizes;
};

Result<UVDocBatch> uvdoc_preprocess(const UVDocModel& model, std::vector<RgbImage> images);

// One run; the first output as a 4-D array.
Result<Array4> uvdoc_forward(const UVDocModel& model, const Array4& input);

// The output as images, each scaled back to its source size (a zero source side keeps the
// model's size). ConfigError for an output without 3 planes, InvalidInput for a batch count
// other than the number of source sizes.
Result<std::vector<RgbImage>> uvdoc_postprocess(const UVDocModel& model, const Array4& output,
                                                std::span<const SourceSize> source_sizes);

// (N, 3, H, W) planes blue, green, red -> N RGB images of W x H; each byte is value * scale
// clamped to 0 .. 255 and truncated (NaN gives 0). InvalidInput "Expected 3 channels (RGB)" for
// any other plane count. Any memory layout; a contiguous one takes the vectorised path.
Result<std::vector<RgbImage>> uvdoc_output_to_images(float scale, ArrayView<const float, 4> output);
Result<std::vector<RgbImage>> uvdoc_output_to_images(float scale, const Array4& output);

// The two conversion paths, for tests and benchmarks. The general path reads element by element
// through the strides; the contiguous path needs a standard-layout view. Both expect 3 planes.
std::vector<RgbImage> uvdoc_planes_to_images_general(float scale, ArrayView<const float, 4> output);
std::vector<RgbImage> uvdoc_planes_to_images_contiguous(float scale,
                                                        ArrayView<const float, 4> output);

}  // namespace vorn_ocr_core
