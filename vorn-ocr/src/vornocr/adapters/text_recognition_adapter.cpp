/*
 * Builds the text recogniser's adapter and filters what the recogniser answers. execute runs the
 * model on a batch of crops and passes the raw output through the score filter, with the threshold
 * of the stored settings or of a config given for the call. The filter blanks weak texts instead
 * of removing them, so the output's parallel lists stay aligned by crop.
 */
#include "vornocr/adapters/text_recognition_adapter.h"

#include <cmath>

namespace vorn_ocr {

Result<TextRecognitionAdapter> build_text_recognition_adapter(
    TextRecognitionAdapterBuilder builder, const std::filesystem::path& model_path) {
  if (auto invalid = builder.config.validate()) return invalid->to_engine_error();

  vorn_ocr_core::CrnnConfig model_config;
  model_config.rec_image_shape = builder.rec_image_shape;
  model_config.session_config = std::move(builder.session_config);
  model_config.dictionary = std::move(builder.dictionary);
  VORN_TRY(auto model, vorn_ocr_core::build_crnn_model(std::move(model_config), model_path));
  AdapterInfo info{builder.task_name ? *builder.task_name : "text_recognition",
                   "Recognizes text content from image regions", TaskKind::TextRecognition};
  return TextRecognitionAdapter(std::move(model), std::move(info), builder.config,
                                builder.return_word_box);
}

// With threshold 0.5, texts {"ab", "cd"} and scores {0.9, 0.4} become {"ab", ""} with both scores
// kept, so index 1 still means the second crop.
RecognitionOutput filter_recognition_output(RecognitionOutput output, float score_threshold) {
  RecognitionOutput kept;
  // Texts and scores are paired by position; entries beyond the shorter list are dropped.
  const size_t n = std::min(output.texts.size(), output.scores.size());
  kept.texts.reserve(output.texts.size());
  kept.scores.reserve(output.scores.size());
  kept.char_positions.reserve(n);
  kept.char_col_indices.reserve(n);
  kept.step_counts.reserve(n);
  // Column indices and step counts are taken together: from the first position where either
  // list has no entry, every later entry gets neither.
  bool cols_exhausted = false;
  for (size_t i = 0; i < n; ++i) {
    std::vector<float> positions;
    // A missing position list becomes an empty one, so char_positions still gets an entry per
    // text.
    if (i < output.char_positions.size()) positions = std::move(output.char_positions[i]);
    std::vector<size_t> cols;
    size_t steps = 0;
    // For three texts with three column lists but one step count, the first gets both values, the
    // other two an empty list and 0.
    if (!cols_exhausted && i < output.char_col_indices.size() && i < output.step_counts.size()) {
      cols = std::move(output.char_col_indices[i]);
      steps = output.step_counts[i];
    } else {
      cols_exhausted = true;
    }
    const float score = output.scores[i];
    // The bound is inclusive, so the default threshold of 0 keeps a text scored exactly 0.
    if (score >= score_threshold) {  // false for NaN
      kept.texts.push_back(std::move(output.texts[i]));
      kept.scores.push_back(score);
      kept.char_positions.push_back(std::move(positions));
      kept.char_col_indices.push_back(std::move(cols));
    } else {
      kept.texts.emplace_back();
      kept.scores.push_back(score);
      kept.char_positions.emplace_back();
      kept.char_col_indices.emplace_back();
    }
    // Added for blanked texts too, with the step count as read, unlike their positions and
    // columns.
    kept.step_counts.push_back(steps);
  }
  return kept;
}

Result<RecognitionOutput> TextRecognitionAdapter::execute(
    ImageBatch batch, const TextRecognitionConfig* config) const {
  const TextRecognitionConfig& c = config ? *config : config_;
  // Counted before the batch is moved away, because the error text needs it.
  const size_t n = batch.images.size();
  auto images = take_batch_images(std::move(batch));
  // The word-box choice was fixed at build time; a config passed for the call can't change it.
  auto recognized = vorn_ocr_core::crnn_forward(model_, std::move(images), return_word_box_);
  if (!recognized) {
    return vorn_ocr_core::wrap_adapter_error(
        kName,
        "forward (batch_size=" + std::to_string(n) +
            ", return_word_box=" + (return_word_box_ ? "true" : "false") + ")",
        std::move(recognized).error());
  }
  return filter_recognition_output(std::move(recognized).value(), c.score_threshold);
}

}  // namespace vorn_ocr
