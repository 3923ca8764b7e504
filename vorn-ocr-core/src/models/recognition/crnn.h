// The CRNN recogniser: crops resized to the model height, padded to one batch width, run,
// and decoded with CTC over the character table.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/inference/model_session.h"
#include "core/inference/session_config.h"
#include "core/ndarray.h"
#include "core/result.h"
#include "image/image.h"
#include "processors/decoding/char_table.h"
#include "processors/decoding/ctc_decode.h"

namespace vorn_ocr_core {

struct CrnnConfig {
  std::array<size_t, 3> rec_image_shape{3, 48, 320};  // channels, height, width
  std::optional<SessionConfig> session_config;
  std::optional<std::vector<std::string>> dictionary;
};

struct CrnnModel {
  std::array<size_t, 3> rec_image_shape;
  size_t max_width = 3200;
  ModelSession session;
  CharTable char_table;
};

Result<CrnnModel> build_crnn_model(CrnnConfig config, const std::filesystem::path& model_path);
CrnnConfig crnn_config_with_session(CrnnConfig config, SessionConfig session);

Result<RecognitionOutput> crnn_forward(const CrnnModel& model, std::vector<RgbImage> crops,
                                       bool return_word_box);

// The (N, 3, H, W) input: B, G, R planes of each crop resized to height H, zero-padded on the
// right.
Result<Array4> crnn_preprocess(const CrnnModel& model, std::vector<RgbImage> crops);

// One crop's 3 * H * W values.
std::vector<float> crnn_resize_normalize(const RgbImage& crop, size_t height, size_t batch_width);
// The same values written into `out` (3 * H * W floats, all 0 on entry: the padding stays).
void crnn_resize_normalize_into(const RgbImage& crop, size_t height, size_t batch_width,
                                std::span<float> out);

RecognitionOutput crnn_postprocess(const CrnnModel& model, ArrayView<const float, 3> output,
                                   bool return_word_box);

}  // namespace vorn_ocr_core
