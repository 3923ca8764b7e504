/*
 * Recognises text in cropped images with a CRNN model. crnn_forward hands the crops to
 * crnn_preprocess, which picks one width for the batch and fills a single float buffer with the
 * resized crops in parallel. The session runs on that tensor, and its output goes through
 * crnn_postprocess for CTC decoding, with or without positions. The buffer has to start at zero,
 * because the part of a row beyond its crop is not written and serves as padding.
 */
#include "models/recognition/crnn.h"

#include <algorithm>
#include <cmath>

#include "core/log.h"
#include "core/numeric.h"
#include "core/parallel.h"
#include "image/resize.h"
#include "processors/kernels/kernels.h"

namespace vorn_ocr_core {
namespace {
constexpr const char* kTarget = "vorn_ocr_core::models::recognition::crnn";

// The message is already built when the level is tested, so crnn_forward tests the level itself
// before assembling its longer list of texts.
void debug(const std::string& message) {
  if (log::enabled(log::Level::Debug)) log::emit(log::Level::Debug, kTarget, message);
}
}  // namespace

CrnnConfig crnn_config_with_session(CrnnConfig config, SessionConfig session) {
  config.session_config = std::move(session);
  return config;
}

Result<CrnnModel> build_crnn_model(CrnnConfig config, const std::filesystem::path& model_path) {
  // No input name is given in either case. The session settings are moved out of config, while the
  // dictionary stays in place for the character table below.
  Result<ModelSession> session = [&]() -> Result<ModelSession> {
    if (!config.session_config) return ModelSession::create(model_path, std::nullopt);
    CommonModelConfig common;
    common.session_config = std::move(config.session_config);
    return ModelSession::with_config(common, model_path, std::nullopt);
  }();
  if (!session) return std::move(session).error();
  CharTable table = build_char_table(config.dictionary, true);
  return CrnnModel{config.rec_image_shape, 3200, std::move(session).value(), std::move(table)};
}

void crnn_resize_normalize_into(const RgbImage& crop, size_t height, size_t batch_width,
                                std::span<float> out) {
  const float ratio = static_cast<float>(crop.width) / static_cast<float>(crop.height);
  const size_t own = saturating_cast<size_t>(std::ceil(ratio * static_cast<float>(height)));
  // The batch width is rounded down and this one up, so the widest crop can exceed it by a column.
  // A 201 x 28 crop at height 48 needs 344.57 columns: own is 345, the batch width 344. Without
  // the minimum its rows would run into the next row.
  const size_t target_w = std::min(batch_width, own);
  const RgbImage resized =
      resize(crop, static_cast<uint32_t>(target_w), static_cast<uint32_t>(height));

  const size_t plane = height * batch_width;
  for (size_t r = 0; r < resized.height; ++r) {
    const std::span<const uint8_t> row(resized.pixel(0, static_cast<uint32_t>(r)),
                                       resized.row_bytes());
    // Planes in blue, green, red order.
    for (size_t c = 0; c < 3; ++c) {
      // Rows lie batch_width apart, but only resized.width values are written in each.
      extract_channel_normalized(row, 2 - c,
                                 out.subspan(c * plane + r * batch_width, resized.width));
    }
  }
}

std::vector<float> crnn_resize_normalize(const RgbImage& crop, size_t height, size_t batch_width) {
  std::vector<float> out(3 * height * batch_width, 0.0f);
  crnn_resize_normalize_into(crop, height, batch_width, out);
  return out;
}

Result<Array4> crnn_preprocess(const CrnnModel& model, std::vector<RgbImage> crops) {
  if (crops.empty()) return Array4::zeros({0, 0, 0, 0});
  const size_t h = model.rec_image_shape[1];
  const size_t r = model.rec_image_shape[2];
  // Starts from the model's own shape, so narrow crops do not shrink the batch: with 48 x 320 the
  // width is 320 unless a crop is proportionally wider. The max with 1 avoids dividing by zero.
  float ratio = static_cast<float>(r) / static_cast<float>(std::max<size_t>(h, 1));
  for (const auto& c : crops) {
    const float own =
        static_cast<float>(c.width) / static_cast<float>(std::max<uint32_t>(c.height, 1));
    if (own > ratio) ratio = own;  // a NaN ratio never wins
  }
  // Crops too wide for max_width are squeezed horizontally to fit it.
  const size_t w =
      std::min(model.max_width, saturating_cast<size_t>(ratio * static_cast<float>(h)));

  // Each crop is written straight into its slice of the one input buffer, and its pixels are
  // released as soon as it is done: the input exists once.
  const size_t n = crops.size();
  size_t per_crop = 0, total = 0;
  // A wrapped product would allocate too small a buffer for the slices written below, so both
  // multiplications are checked first.
  if (__builtin_mul_overflow(size_t{3} * h, w, &per_crop) ||
      __builtin_mul_overflow(per_crop, n, &total)) {
    return tensor_operation_error("unknown", {}, {}, "Failed to create CRNN input tensor",
                                  ShapeError(ShapeError::Kind::Overflow));
  }
  std::vector<float> buffer(total, 0.0f);
  // Task i touches only crops[i] and its own slice of the buffer, so the tasks need no locking.
  parallel_for(n, [&](size_t i) {
    crnn_resize_normalize_into(crops[i], h, w,
                               std::span<float>(buffer.data() + i * per_crop, per_crop));
    crops[i] = RgbImage();
  });
  crops = {};
  auto tensor = Array4::from_shape_vec({n, 3, h, w}, std::move(buffer));
  if (auto* err = std::get_if<ShapeError>(&tensor)) {
    return tensor_operation_error("unknown", {}, {}, "Failed to create CRNN input tensor", *err);
  }
  return std::move(std::get<Array4>(tensor));
}

RecognitionOutput crnn_postprocess(const CrnnModel& model, ArrayView<const float, 3> output,
                                   bool return_word_box) {
  if (return_word_box) return ctc_decode_batch_with_positions(model.char_table, output);
  return ctc_decode_batch(model.char_table, output);
}

Result<RecognitionOutput> crnn_forward(const CrnnModel& model, std::vector<RgbImage> crops,
                                       bool return_word_box) {
  debug("CRNN forward: " + std::to_string(crops.size()) + " images");
  // front() is undefined on an empty vector.
  if (!crops.empty()) {
    debug("First image size: " + std::to_string(crops.front().width) + "x" +
          std::to_string(crops.front().height));
  }
  VORN_TRY(Array4 tensor, crnn_preprocess(model, std::move(crops)));
  debug("CRNN preprocess output shape: " + format_shape(shape_of(tensor.shape())));
  // Decoding runs inside the callback, on a view of the model output, so what comes back is the
  // decoded result and not the tensor.
  VORN_TRY(RecognitionOutput out,
           model.session.run_3d({NamedInput{model.session.input_name(), TensorInput(tensor)}},
                                [&](ArrayView<const float, 3> view) {
                                  return crnn_postprocess(model, view, return_word_box);
                                }));
  if (log::enabled(log::Level::Debug)) {
    std::string first = "[";
    for (size_t i = 0; i < out.texts.size() && i < 3; ++i) {
      if (i) first += ", ";
      first += quote_text(out.texts[i]);
    }
    first += "]";
    debug("CRNN postprocess: " + std::to_string(out.texts.size()) + " texts, first 3: " + first);
  }
  return out;
}

}  // namespace vorn_ocr_core
