/*
 * Builds the two orientation adapters and runs their classifiers over image batches. One template
 * serves both tasks and takes what differs between them, such as labels, names and resizing, from
 * its Traits type. Building checks the settings, puts a model configuration together, builds the
 * model and stores the options with the labels; execute then classifies a batch with a copy of
 * those options and returns classes per image.
 */
#include "vornocr/adapters/orientation_adapters.h"

namespace vorn_ocr {
namespace {

template <class Traits>
Result<OrientationAdapter<Traits>> build_orientation_adapter(
    OrientationAdapterBuilder<Traits> builder, const std::filesystem::path& model_path) {
  if (auto invalid = builder.config.validate()) return invalid->to_engine_error();
  vorn_ocr_core::ClassifierConfig model_config;
  model_config.preprocess = vorn_ocr_core::classifier_preprocess_defaults();
  model_config.preprocess.input_size = builder.input_size;
  // Has to come after the defaults are assigned, or they would overwrite the cleared value.
  if (!Traits::kKeepSmallerSide) model_config.preprocess.smaller_side = std::nullopt;
  if (builder.session_config) {
    model_config = vorn_ocr_core::classifier_config_with_session(
        std::move(model_config), std::move(*builder.session_config));
  }
  VORN_TRY(auto model, vorn_ocr_core::build_classifier_model(std::move(model_config), model_path));
  AdapterInfo info{builder.task_name ? *builder.task_name : Traits::kTaskName, Traits::kDescription,
                   Traits::kKind};
  vorn_ocr_core::ClassificationOptions options;
  options.labels = Traits::labels();
  options.topk = builder.config.topk;
  return OrientationAdapter<Traits>(std::move(model), std::move(info), std::move(options),
                                    builder.config);
}

}  // namespace

template <class Traits>
Result<std::vector<std::vector<ClassPrediction>>> OrientationAdapter<Traits>::execute(
    ImageBatch batch, const OrientationConfig* config) const {
  const OrientationConfig& c = config ? *config : config_;
  // Works on a copy because execute is const and the stored options must stay as built; the labels
  // come from the build, topk from the config in use for this call.
  vorn_ocr_core::ClassificationOptions options = options_;
  options.topk = c.topk;
  auto images = take_batch_images(std::move(batch));
  auto classified = vorn_ocr_core::classify_images(model_, std::move(images), options);
  // The context names the topk in use, for example "failed to classify document orientation
  // (topk=4)".
  if (!classified) {
    return vorn_ocr_core::wrap_adapter_error(
        Traits::kName, std::string(Traits::kContext) + " (topk=" + std::to_string(c.topk) + ")",
        std::move(classified).error());
  }
  return vorn_ocr_core::classification_to_image_results(std::move(classified).value());
}

// execute is defined in this source file, so other sources can link to it just for the Traits
// instantiated here; a further task needs its own line.
template class OrientationAdapter<DocumentOrientationTraits>;
template class OrientationAdapter<TextLineOrientationTraits>;

Result<DocumentOrientationAdapter> build_document_orientation_adapter(
    DocumentOrientationAdapterBuilder builder, const std::filesystem::path& model_path) {
  return build_orientation_adapter(std::move(builder), model_path);
}

Result<TextLineOrientationAdapter> build_text_line_orientation_adapter(
    TextLineOrientationAdapterBuilder builder, const std::filesystem::path& model_path) {
  return build_orientation_adapter(std::move(builder), model_path);
}

}  // namespace vorn_ocr
