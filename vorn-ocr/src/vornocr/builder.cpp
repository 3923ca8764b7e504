/*
 * Collects model paths and settings through chained setters and turns them into a ready
 * OcrPipeline in one consuming call. The setters only store values; checks, file reading and model
 * loading wait for build(). There the batch sizes and the dictionary come first, then each stage
 * is built in turn, and the first failure ends the build with its error. An optional stage without
 * a model path becomes an empty optional, which counts as success. One session config, if set, is
 * shared by all stages, and the finished adapters move into a PipelineStages that the pipeline
 * takes over.
 */
#include "vornocr/builder.h"

#include <cerrno>
#include <fstream>
#include <iterator>

#include "core/os_error.h"
#include "core/utf8.h"
#include "vornocr/builder_steps.h"
#include "vornocr/pipeline_stages.h"

namespace vorn_ocr {
namespace {

// Reads the whole file as bytes and accepts it only if it is valid UTF-8. Each failure goes
// through one lambda, so every message names the path and differs only in its reason.
vorn_ocr_core::Result<std::string> read_dictionary(const std::filesystem::path& path) {
  auto failure = [&](const std::string& reason) {
    return vorn_ocr_core::invalid_input("Failed to read character dictionary from '" +
                                        vorn_ocr_core::path_display(path) + "': " + reason);
  };
  using vorn_ocr_core::os_error_text;
  // The error-code overload keeps this check from throwing. If the path can't be queried, the
  // check answers false and the open below reports the problem. Directories are tested first
  // because on some platforms opening one as a stream succeeds.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return failure(os_error_text(EISDIR));
  // Cleared so that an error left by an earlier call is not reported as the reason for this open.
  // If the open fails without setting errno, ENOENT stands in.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return failure(os_error_text(errno ? errno : ENOENT));
  // The extra parentheses around the first iterator stop this from being parsed as a function
  // declaration. Binary mode keeps CR bytes, which dictionary_lines deals with later.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return failure(os_error_text(errno ? errno : EIO));
  if (!vorn_ocr_core::is_valid_utf8(text)) return failure("stream did not contain valid UTF-8");
  return text;
}

}  // namespace

// Walks from LF to LF and copies each piece. For "a\r\n\nb" the first LF is at 2 and the CR at 1
// is cut, giving "a"; the next LF is at 3, where start already is, giving ""; the rest has no LF
// and gives "b".
std::vector<std::string> dictionary_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t lf = text.find('\n', start);
    // The tail is taken as it is, so a CR at the very end of the text stays when no LF follows it.
    if (lf == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    size_t end = lf;
    // The end > start test keeps an empty line from looking at the byte before it, which for a
    // line at position 0 would wrap the index.
    if (end > start && text[end - 1] == '\r') --end;
    lines.emplace_back(text.substr(start, end - start));
    // After a final LF start equals the text's size and the loop ends, which is why no empty last
    // line appears.
    start = lf + 1;
  }
  return lines;
}

VORNOCRBuilder::VORNOCRBuilder(std::filesystem::path detection_model_path,
                               std::filesystem::path recognition_model_path,
                               std::filesystem::path dictionary_path)
    : detection_model_path_(std::move(detection_model_path)),
      recognition_model_path_(std::move(recognition_model_path)),
      dictionary_path_(std::move(dictionary_path)) {}

VORNOCRBuilder& VORNOCRBuilder::document_orientation_model_path(std::filesystem::path path) {
  document_orientation_model_path_ = std::move(path);
  return *this;
}
VORNOCRBuilder& VORNOCRBuilder::text_line_orientation_model_path(std::filesystem::path path) {
  text_line_orientation_model_path_ = std::move(path);
  return *this;
}
VORNOCRBuilder& VORNOCRBuilder::rectification_model_path(std::filesystem::path path) {
  rectification_model_path_ = std::move(path);
  return *this;
}

// A missing path is a success holding an empty optional, while a path whose model can't be built
// is an error, so a requested stage never silently drops out.
vorn_ocr_core::Result<std::optional<UVDocRectifierAdapter>> build_rectifier_stage(
    const std::optional<std::filesystem::path>& model_path,
    const std::optional<vorn_ocr_core::SessionConfig>& session) {
  if (!model_path) return std::optional<UVDocRectifierAdapter>{};
  UVDocRectifierAdapterBuilder builder;
  builder.config.rec_image_shape = {3, 0, 0};
  builder.model_input_shape = {3, 512, 512};
  // The call consumes the builder and hands it back, hence the move and the assignment to the same
  // variable. Without a session config the builder keeps its own default.
  if (session) builder = std::move(builder).with_session_config(*session);
  VORN_TRY(auto adapter, build_uvdoc_rectifier_adapter(std::move(builder), *model_path));
  return std::optional<UVDocRectifierAdapter>(std::move(adapter));
}

// Follows the same pattern as the rectifier stage, with the whole-page orientation preset and its
// input size given as height, then width.
vorn_ocr_core::Result<std::optional<DocumentOrientationAdapter>> build_document_orientation_stage(
    const std::optional<std::filesystem::path>& model_path,
    const std::optional<vorn_ocr_core::SessionConfig>& session) {
  if (!model_path) return std::optional<DocumentOrientationAdapter>{};
  DocumentOrientationAdapterBuilder builder;
  builder.config = OrientationConfig::document_orientation();
  builder.input_size = {kDocumentOrientationInputHeight, kDocumentOrientationInputWidth};
  if (session) builder = std::move(builder).with_session_config(*session);
  VORN_TRY(auto adapter, build_document_orientation_adapter(std::move(builder), *model_path));
  return std::optional<DocumentOrientationAdapter>(std::move(adapter));
}

// Differs from the page variant in preset and input size; the resulting adapter runs on cropped
// lines after detection, not on pages.
vorn_ocr_core::Result<std::optional<TextLineOrientationAdapter>> build_text_line_orientation_stage(
    const std::optional<std::filesystem::path>& model_path,
    const std::optional<vorn_ocr_core::SessionConfig>& session) {
  if (!model_path) return std::optional<TextLineOrientationAdapter>{};
  TextLineOrientationAdapterBuilder builder;
  builder.config = OrientationConfig::text_line_orientation();
  builder.input_size = {kTextLineOrientationInputHeight, kTextLineOrientationInputWidth};
  if (session) builder = std::move(builder).with_session_config(*session);
  VORN_TRY(auto adapter, build_text_line_orientation_adapter(std::move(builder), *model_path));
  return std::optional<TextLineOrientationAdapter>(std::move(adapter));
}

VORNOCRBuilder& VORNOCRBuilder::session_config(vorn_ocr_core::SessionConfig config) {
  session_config_ = std::move(config);
  return *this;
}
// Replaces the detection defaults as a whole, including those that would otherwise follow from the
// text type.
VORNOCRBuilder& VORNOCRBuilder::detection_config(TextDetectionConfig config) {
  detection_config_ = config;
  return *this;
}
// Only max_text_length and score_threshold of this config are read by build().
VORNOCRBuilder& VORNOCRBuilder::recognition_config(TextRecognitionConfig config) {
  recognition_config_ = config;
  return *this;
}
// Affects two places: the detection stage's defaults and text type, and later the order in which
// the pipeline sorts boxes.
VORNOCRBuilder& VORNOCRBuilder::text_type(std::string text_type) {
  text_type_ = std::move(text_type);
  return *this;
}
VORNOCRBuilder& VORNOCRBuilder::image_batch_size(size_t size) {
  image_batch_size_ = size;
  return *this;
}
VORNOCRBuilder& VORNOCRBuilder::region_batch_size(size_t size) {
  region_batch_size_ = size;
  return *this;
}
VORNOCRBuilder& VORNOCRBuilder::return_word_box(bool enabled) {
  return_word_box_ = enabled;
  return *this;
}

// Callable only on an rvalue, as in std::move(builder).build(), because the text type is moved out
// at the end.
vorn_ocr_core::Result<OcrPipeline> VORNOCRBuilder::build() && {
  // An unset size skips its check and stays unset, leaving the default to the pipeline. Checking
  // here reports a bad size before any file is opened.
  if (image_batch_size_) VORN_CHECK(validate_batch_size("image_batch_size", *image_batch_size_));
  if (region_batch_size_) VORN_CHECK(validate_batch_size("region_batch_size", *region_batch_size_));

  // Read before any model is built, so an unreadable dictionary fails without that cost.
  VORN_TRY(std::string dictionary, read_dictionary(dictionary_path_));

  VORN_TRY(auto rectifier, build_rectifier_stage(rectification_model_path_, session_config_));
  VORN_TRY(auto document_orientation,
           build_document_orientation_stage(document_orientation_model_path_, session_config_));

  TextDetectionAdapterBuilder det;
  if (session_config_) det = std::move(det).with_session_config(*session_config_);
  // An explicit config wins over the text type's preset, yet the text type is still passed on
  // below, so setting both is meaningful.
  det.config =
      detection_config_ ? *detection_config_ : TextDetectionConfig::for_text_type(text_type_);
  if (text_type_) det.text_type = text_type_;
  VORN_TRY(auto detection, build_text_detection_adapter(std::move(det), detection_model_path_));

  VORN_TRY(auto line_orientation,
           build_text_line_orientation_stage(text_line_orientation_model_path_, session_config_));

  TextRecognitionAdapterBuilder rec;
  rec.rec_image_shape = {3, 48, 320};
  rec.config.max_text_length = 25;
  rec.config.score_threshold = 0.0f;
  rec.dictionary = dictionary_lines(dictionary);
  // The lines are copies of their own, so clearing the text does not touch them.
  dictionary = {};
  rec.return_word_box = return_word_box_;
  if (session_config_) rec = std::move(rec).with_session_config(*session_config_);
  // Applied after the defaults above so that the caller's values win.
  if (recognition_config_) {
    rec.config.max_text_length = recognition_config_->max_text_length;
    rec.config.score_threshold = recognition_config_->score_threshold;
  }
  VORN_TRY(auto recognition,
           build_text_recognition_adapter(std::move(rec), recognition_model_path_));

  // The two required adapters are given at construction, in the order PipelineStages declares
  // them; the optional ones are filled in afterwards.
  PipelineStages stages{std::move(recognition), std::move(detection)};
  stages.rectifier_adapter = std::move(rectifier);
  stages.document_orientation_adapter = std::move(document_orientation);
  stages.line_orientation_adapter = std::move(line_orientation);
  stages.image_batch_size = image_batch_size_;
  stages.region_batch_size = region_batch_size_;
  // Moved only here, since the detection setup above still reads it.
  stages.text_type = std::move(text_type_);
  stages.return_word_box = return_word_box_;
  return OcrPipeline(std::move(stages));
}

}  // namespace vorn_ocr
