// The rectification task: flattens photographed or curved pages with the UVDoc model.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/inference/session_config.h"
#include "core/result.h"
#include "models/rectification/uvdoc.h"
#include "vornocr/adapters/adapter_info.h"
#include "vornocr/image_batch.h"
#include "vornocr/task_config.h"

namespace vorn_ocr {

class UVDocRectifierAdapter {
 public:
  static constexpr const char* kName = "UVDocRectifierAdapter";

  UVDocRectifierAdapter(vorn_ocr_core::UVDocModel model, AdapterInfo info,
                        UVDocRectifierConfig config)
      : model_(std::move(model)), info_(std::move(info)), config_(config) {}

  // One rectified image per input image, each at its input's size.
  Result<std::vector<RgbImage>> execute(ImageBatch batch) const;

  const AdapterInfo& info() const { return info_; }
  const UVDocRectifierConfig& config() const { return config_; }

 private:
  vorn_ocr_core::UVDocModel model_;
  AdapterInfo info_;
  // Kept for config() to return; execute takes no config and doesn't read this one.
  UVDocRectifierConfig config_;
};

struct UVDocRectifierAdapterBuilder {
  std::optional<vorn_ocr_core::SessionConfig> session_config;
  UVDocRectifierConfig config;
  // When unset, the adapter's info carries "uvdoc_rectifier".
  std::optional<std::string> task_name;
  // This shape, 3 x 512 x 512 unless changed, goes to the model. It lies outside config, so
  // config.validate() doesn't look at it.
  ImageShape model_input_shape = kRectifierModelInputShape;

  // Consumes the builder it is called on; continue with the returned one.
  UVDocRectifierAdapterBuilder with_session_config(vorn_ocr_core::SessionConfig session) && {
    session_config = std::move(session);
    return std::move(*this);
  }
};

// The builder is taken by value and its session settings are moved into the model, so pass a moved
// builder to avoid copying them.
Result<UVDocRectifierAdapter> build_uvdoc_rectifier_adapter(
    UVDocRectifierAdapterBuilder builder, const std::filesystem::path& model_path);

}  // namespace vorn_ocr
