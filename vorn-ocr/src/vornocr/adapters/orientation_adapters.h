// The two orientation tasks: whole documents (0, 90, 180, 270 degrees) and text lines
// (0 or 180 degrees), each wrapping one orientation classifier.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/inference/session_config.h"
#include "core/result.h"
#include "models/classification/pplcnet.h"
#include "vornocr/adapters/adapter_info.h"
#include "vornocr/image_batch.h"
#include "vornocr/task_config.h"

namespace vorn_ocr {

using vorn_ocr_core::ClassPrediction;

using InputSize = vorn_ocr_core::ClassifierInputSize;

// The shared shape of both orientation adapters; `Traits` names the task.
template <class Traits>
class OrientationAdapter {
 public:
  OrientationAdapter(vorn_ocr_core::PPLCNetModel model, AdapterInfo info,
                     vorn_ocr_core::ClassificationOptions options, OrientationConfig config)
      : model_(std::move(model)),
        info_(std::move(info)),
        options_(std::move(options)),
        config_(config) {}

  // Per image its classes, best first, at most `topk` of them.
  Result<std::vector<std::vector<ClassPrediction>>> execute(
      ImageBatch batch, const OrientationConfig* config = nullptr) const;

  const AdapterInfo& info() const { return info_; }
  const OrientationConfig& config() const { return config_; }

 private:
  // Set at construction and not changed by execute, which is const; settings for a single call
  // live in local copies.
  vorn_ocr_core::PPLCNetModel model_;
  AdapterInfo info_;
  // Supplies the labels on each call; its topk is overwritten in the copy that execute makes.
  vorn_ocr_core::ClassificationOptions options_;
  // Used by execute when the caller passes a null config.
  OrientationConfig config_;
};

// Constants the shared template reads by name, so another task's Traits must offer the same names
// and a labels function. kName and kContext go into wrapped errors, while kTaskName, kDescription
// and kKind fill the AdapterInfo.
struct DocumentOrientationTraits {
  static constexpr const char* kName = "DocumentOrientationAdapter";
  static constexpr const char* kTaskName = "document_orientation";
  static constexpr const char* kDescription =
      "Classifies document image orientation (0\u00b0, 90\u00b0, 180\u00b0, 270\u00b0)";
  static constexpr const char* kContext = "failed to classify document orientation";
  static constexpr TaskKind kKind = TaskKind::DocumentOrientation;
  // Leaves the smaller_side of the classifier's preprocessing defaults in place; false clears it.
  static constexpr bool kKeepSmallerSide = true;
  // Four labels against a default topk of 4, so by default the top-k limit cuts no class off.
  static std::vector<std::string> labels() { return {"0", "90", "180", "270"}; }
};

struct TextLineOrientationTraits {
  static constexpr const char* kName = "TextLineOrientationAdapter";
  static constexpr const char* kTaskName = "text_line_orientation";
  static constexpr const char* kDescription =
      "Classifies text line orientation (0\u00b0 or 180\u00b0)";
  static constexpr const char* kContext = "failed to classify text line orientation";
  static constexpr TaskKind kKind = TaskKind::TextLineOrientation;
  static constexpr bool kKeepSmallerSide = false;  // resize straight to the input size
  // With two labels, the topk of 2 from OrientationConfig::text_line_orientation already covers
  // both classes.
  static std::vector<std::string> labels() { return {"0", "180"}; }
};

using DocumentOrientationAdapter = OrientationAdapter<DocumentOrientationTraits>;
using TextLineOrientationAdapter = OrientationAdapter<TextLineOrientationTraits>;

// Traits appears in no field; it makes the two builders distinct types, so a document builder
// can't be passed to the text-line build function.
template <class Traits>
struct OrientationAdapterBuilder {
  std::optional<vorn_ocr_core::SessionConfig> session_config;
  // Starts with the document values (topk 4) for either task; the text-line values (topk 2) have
  // to be assigned by whoever fills the builder.
  OrientationConfig config;
  std::optional<std::string> task_name;
  // Copied over the preprocessing default without a condition, so whatever stands here at build
  // time is the size used.
  InputSize input_size;

  // Callable on a temporary or a moved builder; the builder is moved into the result, so carry on
  // with the returned one.
  OrientationAdapterBuilder with_session_config(vorn_ocr_core::SessionConfig session) && {
    session_config = std::move(session);
    return std::move(*this);
  }
};

using DocumentOrientationAdapterBuilder = OrientationAdapterBuilder<DocumentOrientationTraits>;
using TextLineOrientationAdapterBuilder = OrientationAdapterBuilder<TextLineOrientationTraits>;

// Takes the builder by value so that its session settings can be moved into the model
// configuration.
Result<DocumentOrientationAdapter> build_document_orientation_adapter(
    DocumentOrientationAdapterBuilder builder, const std::filesystem::path& model_path);
Result<TextLineOrientationAdapter> build_text_line_orientation_adapter(
    TextLineOrientationAdapterBuilder builder, const std::filesystem::path& model_path);

}  // namespace vorn_ocr
