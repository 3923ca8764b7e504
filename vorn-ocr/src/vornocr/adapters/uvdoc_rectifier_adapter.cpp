/*
 * Builds the document rectifier's adapter and runs its model over image batches. Building
 * validates the task settings, but the model's input shape comes from a separate builder field.
 * execute moves the images out of the batch, passes them to the model and returns its images, or
 * an error wrapped with the adapter's name and batch size.
 */
#include "vornocr/adapters/uvdoc_rectifier_adapter.h"

namespace vorn_ocr {

Result<UVDocRectifierAdapter> build_uvdoc_rectifier_adapter(
    UVDocRectifierAdapterBuilder builder, const std::filesystem::path& model_path) {
  // Answers bad settings before any model is built.
  if (auto invalid = builder.config.validate()) return invalid->to_engine_error();
  vorn_ocr_core::UVDocConfig model_config;
  // The model's own input size, not the task's rec_image_shape.
  model_config.input_shape = {builder.model_input_shape.channels, builder.model_input_shape.height,
                              builder.model_input_shape.width};
  model_config.session_config = std::move(builder.session_config);
  VORN_TRY(auto model, vorn_ocr_core::build_uvdoc_model(std::move(model_config), model_path));
  AdapterInfo info{builder.task_name ? *builder.task_name : "uvdoc_rectifier",
                   "Corrects geometric distortions in document images",
                   TaskKind::DocumentRectification};
  return UVDocRectifierAdapter(std::move(model), std::move(info), builder.config);
}

Result<std::vector<RgbImage>> UVDocRectifierAdapter::execute(ImageBatch batch) const {
  // Taken before the batch is moved from; a failed single page reports "model forward
  // (batch_size=1)".
  const size_t n = batch.images.size();
  auto images = take_batch_images(std::move(batch));
  auto rectified = vorn_ocr_core::rectify_documents(model_, std::move(images));
  if (!rectified) {
    return vorn_ocr_core::wrap_adapter_error(kName,
                                             "model forward (batch_size=" + std::to_string(n) + ")",
                                             std::move(rectified).error());
  }
  return std::move(rectified).value();
}

}  // namespace vorn_ocr
