/*
 * Renders the engine's errors in two forms, a one-line display text and a nested structural dump,
 * and links each error to its cause. EngineError dispatches both forms and source() by visiting
 * its variant, so a new alternative needs a branch in all three visitors before the code compiles.
 * The structural form recurses through causes, while display leaves them out; a caller who wants
 * the whole chain follows source(). The free functions near the end own the texts and box the
 * cause, and a ConfigValidationError is flattened to one message when it becomes an EngineError.
 */
#include "core/inference/error.h"

#include <unicode/uchar.h>

#include <cerrno>

#include "core/numeric.h"
#include "core/os_error.h"
#include "core/utf8.h"

namespace vorn_ocr_core {
namespace {

bool is_printable(char32_t cp) {
  // The plain space must be let through first: its category is U_SPACE_SEPARATOR, which the switch
  // rejects. Other spaces, such as the no-break space U+00A0, do reach the switch and get escaped
  // by quote_text.
  if (cp == U' ') return true;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

bool is_combining_mark(char32_t cp) {
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND) != 0;
}

std::string hex(char32_t cp) {
  static const char* digits = "0123456789abcdef";
  std::string h;
  // The lowest four bits come first, so each digit goes in at the front: 0x301 gives 1, then 01,
  // then 301. Testing after the body makes zero come out as 0 instead of an empty string.
  do {
    h.insert(h.begin(), digits[cp & 0xF]);
    cp >>= 4;
  } while (cp != 0);
  return h;
}

// A missing cause reads None, and a present one is written bare, without the Some(...) that
// RuntimeError and ModelLoad put around theirs.
std::string boxed_structural(const BoxedError& e) {
  return e ? e->structural() : std::string("None");
}

// Builds "Name { a: x, b: y }".
class Fields {
 public:
  explicit Fields(std::string_view name) : out_(name) {}
  // The value is inserted as given, so a caller must quote texts first. The first call opens the
  // brace and later ones add a comma: adding repr with Overflow to ShapeError gives ShapeError {
  // repr: Overflow } once done() closes it.
  Fields& add(std::string_view field, const std::string& value) {
    out_ += first_ ? " { " : ", ";
    first_ = false;
    out_ += field;
    out_ += ": ";
    out_ += value;
    return *this;
  }
  std::string done() { return first_ ? out_ : out_ + " }"; }

 private:
  std::string out_;
  bool first_ = true;
};

std::string tuple(std::string_view name, const std::string& inner) {
  return std::string(name) + "(" + inner + ")";
}

}  // namespace

std::string path_display(const std::filesystem::path& path) {
  // Binding native() to a std::string relies on a platform whose paths are byte strings, as on
  // POSIX. Those bytes need not be UTF-8, hence the conversion on return.
  const std::string& bytes = path.native();
  std::string out;
  out.reserve(bytes.size());
  return to_valid_utf8(bytes);
}

std::string quote_text(std::string_view text) {
  std::string out = "\"";
  for (const char32_t cp : decode_utf8_lossy(text)) {
    switch (cp) {
      case U'\\':
        out += "\\\\";
        continue;
      case U'"':
        out += "\\\"";
        continue;
      case U'\0':
        out += "\\0";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      default:
        break;
    }
    if (!is_printable(cp) || is_combining_mark(cp)) {
      out += "\\u{" + hex(cp) + "}";
    } else {
      append_utf8(out, cp);
    }
  }
  out += '"';
  return out;
}

std::string format_shape(const std::vector<uint64_t>& shape) {
  std::string out = "[";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(shape[i]);
  }
  out += "]";
  return out;
}

std::string OpaqueError::structural() const {
  return tuple("OpaqueError", quote_text(message_));
}

std::string RuntimeError::structural() const {
  // The cause is rendered recursively, so a chain of runtime errors nests: the outer one shows
  // cause: Some(RuntimeError { ... }) and the last of them shows cause: None.
  return Fields("RuntimeError")
      .add("message", quote_text(message_))
      .add("code", std::to_string(code_))
      .add("cause", cause_ ? "Some(" + cause_->structural() + ")" : std::string("None"))
      .done();
}

namespace {
std::string_view shape_kind_name(ShapeError::Kind k) {
  // There is no default branch, so a compiler that checks enum switches can point out a missing
  // enumerator. The return after the switch covers values outside the enumeration.
  switch (k) {
    case ShapeError::Kind::IncompatibleShape:
      return "IncompatibleShape";
    case ShapeError::Kind::IncompatibleLayout:
      return "IncompatibleLayout";
    case ShapeError::Kind::RangeLimited:
      return "RangeLimited";
    case ShapeError::Kind::OutOfBounds:
      return "OutOfBounds";
    case ShapeError::Kind::Unsupported:
      return "Unsupported";
    case ShapeError::Kind::Overflow:
      return "Overflow";
  }
  return "Unknown";
}
std::string_view shape_kind_text(ShapeError::Kind k) {
  switch (k) {
    case ShapeError::Kind::IncompatibleShape:
      return "incompatible shapes";
    case ShapeError::Kind::IncompatibleLayout:
      return "incompatible memory layout";
    case ShapeError::Kind::RangeLimited:
      return "the shape does not fit in type limits";
    case ShapeError::Kind::OutOfBounds:
      return "out of bounds indexing";
    case ShapeError::Kind::Unsupported:
      return "unsupported operation";
    case ShapeError::Kind::Overflow:
      return "arithmetic overflow";
  }
  return "unknown shape error";
}
}  // namespace

std::string ShapeError::display() const {
  return "ShapeError/" + std::string(shape_kind_name(kind_)) + ": " +
         std::string(shape_kind_text(kind_));
}
std::string ShapeError::structural() const {
  return Fields("ShapeError").add("repr", std::string(shape_kind_name(kind_))).done();
}

// Keeps the number alone and looks the system's text up each time a form is asked for. The context
// may be empty, and both forms then leave it out.
IoError::IoError(int os_code, std::string context)
    : os_code_(os_code), context_(std::move(context)) {}

std::string IoError::display() const {
  std::string text = os_error_text(os_code_);
  if (!context_.empty()) text = context_ + ": " + text;
  return text;
}
std::string IoError::structural() const {
  Fields f("Os");
  f.add("code", std::to_string(os_code_)).add("message", quote_text(os_error_message(os_code_)));
  if (!context_.empty()) f.add("context", quote_text(context_));
  return f.done();
}

std::string ImageError::structural() const {
  return tuple("ImageError", quote_text(message_));
}

// These words are made to be followed by " failed: " in EngineError::display, so Generic yields
// "processing failed: ...".
std::string_view display(ProcessingStep step) {
  switch (step) {
    case ProcessingStep::TensorOperation:
      return "tensor operation";
    case ProcessingStep::Normalization:
      return "normalization";
    case ProcessingStep::Resize:
      return "resize";
    case ProcessingStep::ImageProcessing:
      return "image processing";
    case ProcessingStep::BatchProcessing:
      return "batch processing";
    case ProcessingStep::PostProcessing:
      return "post-processing";
    case ProcessingStep::PipelineExecution:
      return "pipeline execution";
    case ProcessingStep::AdapterExecution:
      return "adapter execution";
    case ProcessingStep::Generic:
      return "processing";
  }
  return "processing";
}

std::string_view variant_name(ProcessingStep step) {
  switch (step) {
    case ProcessingStep::TensorOperation:
      return "TensorOperation";
    case ProcessingStep::Normalization:
      return "Normalization";
    case ProcessingStep::Resize:
      return "Resize";
    case ProcessingStep::ImageProcessing:
      return "ImageProcessing";
    case ProcessingStep::BatchProcessing:
      return "BatchProcessing";
    case ProcessingStep::PostProcessing:
      return "PostProcessing";
    case ProcessingStep::PipelineExecution:
      return "PipelineExecution";
    case ProcessingStep::AdapterExecution:
      return "AdapterExecution";
    case ProcessingStep::Generic:
      return "Generic";
  }
  return "Generic";
}

std::string EngineError::display() const {
  // ImageLoad, Tensor and Io give just a category here; their details are in the error that
  // source() returns. Session is the reverse: it shows the runtime's message as its own, which is
  // why source() skips the RuntimeError and goes to its cause.
  return std::visit(
      Overloaded{
          [](const ImageLoad&) { return std::string("image load"); },
          [](const Processing& e) {
            // The qualified name is needed: inside this member function, plain display would find
            // EngineError::display, which takes no step.
            return std::string(vorn_ocr_core::display(e.kind)) + " failed: " + e.context;
          },
          [](const Inference& e) {
            return "inference failed in model '" + e.model_name + "': " + e.context;
          },
          [](const ModelInference& e) {
            // With batch index 0 and shape { 1, 3, 48 } this reads "... on batch[0] with input
            // shape [1, 3, 48]". The context is left to the structural form.
            return "model '" + e.model_name + "' inference failed: " + e.operation + " on batch[" +
                   std::to_string(e.batch_index) + "] with input shape " +
                   format_shape(e.input_shape);
          },
          [](const InvalidInput& e) { return "invalid input: " + e.message; },
          [](const ConfigError& e) { return "configuration: " + e.message; },
          [](const BufferTooSmall& e) {
            return "buffer too small: expected at least " + std::to_string(e.expected) +
                   " bytes, got " + std::to_string(e.actual) + " bytes";
          },
          [](const Session& e) { return e.error.message(); },
          [](const TensorOperation& e) {
            return "tensor operation '" + e.operation + "' failed: expected shape " +
                   format_shape(e.expected_shape) + ", got " + format_shape(e.actual_shape) +
                   " in " + e.context;
          },
          [](const Tensor&) { return std::string("tensor operation"); },
          [](const Io&) { return std::string("io"); },
          [](const ModelLoad& e) {
            // No separator goes between reason and suggestion, because model_load_error has
            // already put "; suggested fix: " at the front of the suggestion.
            return "model load failed for '" + e.model_path + "': " + e.reason + e.suggestion;
          },
      },
      value_);
}

std::string EngineError::structural() const {
  // Texts pass through quote_text while numbers and shapes go in raw, so a quote or newline in a
  // message cannot be taken for the end of its field.
  return std::visit(
      Overloaded{
          [](const ImageLoad& e) { return tuple("ImageLoad", e.error.structural()); },
          [](const Processing& e) {
            return Fields("Processing")
                .add("kind", std::string(variant_name(e.kind)))
                .add("context", quote_text(e.context))
                .add("source", boxed_structural(e.source))
                .done();
          },
          [](const Inference& e) {
            return Fields("Inference")
                .add("model_name", quote_text(e.model_name))
                .add("context", quote_text(e.context))
                .add("source", boxed_structural(e.source))
                .done();
          },
          [](const ModelInference& e) {
            return Fields("ModelInference")
                .add("model_name", quote_text(e.model_name))
                .add("operation", quote_text(e.operation))
                .add("batch_index", std::to_string(e.batch_index))
                .add("input_shape", format_shape(e.input_shape))
                .add("context", quote_text(e.context))
                .add("source", boxed_structural(e.source))
                .done();
          },
          [](const InvalidInput& e) {
            return Fields("InvalidInput").add("message", quote_text(e.message)).done();
          },
          [](const ConfigError& e) {
            return Fields("ConfigError").add("message", quote_text(e.message)).done();
          },
          [](const BufferTooSmall& e) {
            return Fields("BufferTooSmall")
                .add("expected", std::to_string(e.expected))
                .add("actual", std::to_string(e.actual))
                .done();
          },
          [](const Session& e) { return tuple("Session", e.error.structural()); },
          [](const TensorOperation& e) {
            return Fields("TensorOperation")
                .add("operation", quote_text(e.operation))
                .add("expected_shape", format_shape(e.expected_shape))
                .add("actual_shape", format_shape(e.actual_shape))
                .add("context", quote_text(e.context))
                .add("source", boxed_structural(e.source))
                .done();
          },
          [](const Tensor& e) { return tuple("Tensor", e.error.structural()); },
          [](const Io& e) { return tuple("Io", e.error.structural()); },
          [](const ModelLoad& e) {
            return Fields("ModelLoad")
                .add("model_path", quote_text(e.model_path))
                .add("reason", quote_text(e.reason))
                .add("suggestion", quote_text(e.suggestion))
                .add("source",
                     e.source ? "Some(" + e.source->structural() + ")" : std::string("None"))
                .done();
          },
      },
      value_);
}

const ErrorValue* EngineError::source() const {
  // The pointers are borrowed. An error held in the variant is returned by address and ends with
  // this object; a boxed one lives as long as some copy shares it. Null ends the chain, either
  // because the alternative has no source or because its box is empty.
  return std::visit(
      Overloaded{
          [](const ImageLoad& e) -> const ErrorValue* { return &e.error; },
          [](const Processing& e) -> const ErrorValue* { return e.source.get(); },
          [](const Inference& e) -> const ErrorValue* { return e.source.get(); },
          [](const ModelInference& e) -> const ErrorValue* { return e.source.get(); },
          [](const InvalidInput&) -> const ErrorValue* { return nullptr; },
          [](const ConfigError&) -> const ErrorValue* { return nullptr; },
          [](const BufferTooSmall&) -> const ErrorValue* { return nullptr; },
          // Session is transparent: its source is the runtime error's own cause.
          [](const Session& e) -> const ErrorValue* { return e.error.source(); },
          [](const TensorOperation& e) -> const ErrorValue* { return e.source.get(); },
          [](const Tensor& e) -> const ErrorValue* { return &e.error; },
          [](const Io& e) -> const ErrorValue* { return &e.error; },
          [](const ModelLoad& e) -> const ErrorValue* { return e.source.get(); },
      },
      value_);
}

EngineError model_load_error(const std::filesystem::path& model_path, std::string_view reason,
                             std::optional<std::string_view> suggestion,
                             std::optional<RuntimeError> runtime_error) {
  EngineError::ModelLoad e;
  e.model_path = path_display(model_path);
  e.reason = std::string(reason);
  // The lead-in is added only when there is a suggestion; otherwise the string is empty and the
  // display text ends with the reason.
  e.suggestion = suggestion ? "; suggested fix: " + std::string(*suggestion) : std::string();
  if (runtime_error) e.source = box_error(std::move(*runtime_error));
  return e;
}

EngineError model_inference_error(std::string model_name, std::string operation, Shape input_shape,
                                  std::string context, uint64_t batch_index,
                                  RuntimeError runtime_error) {
  // The initialisers follow the struct's field order, not the parameter order: batch_index comes
  // before input_shape here.
  return EngineError::ModelInference{std::move(model_name), std::move(operation),
                                     batch_index,           std::move(input_shape),
                                     std::move(context),    box_error(std::move(runtime_error))};
}

EngineError tensor_operation_error(std::string_view operation, const Shape& expected,
                                   const Shape& actual, std::string_view context,
                                   ShapeError shape_error) {
  return EngineError::TensorOperation{std::string(operation), expected, actual,
                                      std::string(context), box_error(shape_error)};
}

EngineError image_processing_error(std::string_view message) {
  // The given message becomes the context, which display shows; the boxed source carries the same
  // fixed text each time. So "degenerate quad" displays as "image processing failed: degenerate
  // quad".
  return EngineError::Processing{ProcessingStep::ImageProcessing, std::string(message),
                                 box_error(OpaqueError("Image processing failed"))};
}

EngineError validation_error(std::string_view component, std::string_view field,
                             std::string_view expected, std::string_view got) {
  // The whole sentence is built here and the parts are not kept: ("Decoder", "width", "a positive
  // number", "0") gives "Validation failed in Decoder: field 'width' expected a positive number,
  // but got '0'".
  return EngineError::InvalidInput{"Validation failed in " + std::string(component) + ": field '" +
                                   std::string(field) + "' expected " + std::string(expected) +
                                   ", but got '" + std::string(got) + "'"};
}

EngineError wrap_adapter_error(std::string_view adapter_name, std::string_view context,
                               EngineError error) {
  // The wrapped error stays whole as the source, so wrapping twice gives a chain of two adapter
  // steps above the first error, while display shows just the outermost.
  return EngineError::Processing{ProcessingStep::AdapterExecution,
                                 std::string(adapter_name) + ": " + std::string(context),
                                 box_error(std::move(error))};
}

std::string ConfigValidationError::display() const {
  using C = ConfigValidationError;
  // Paths go through path_display so that odd bytes still give valid UTF-8. A note is appended
  // with no separator, so whoever fills it must bring its own punctuation.
  return std::visit(
      Overloaded{
          [](const C::InvalidBatchSize&) {
            return std::string("batch size must be greater than 0");
          },
          [](const C::BatchSizeTooLarge& e) {
            return "batch size " + std::to_string(e.size) + " exceeds maximum allowed " +
                   std::to_string(e.max) +
                   "; consider reducing batch size or increasing memory limits";
          },
          [](const C::ModelPathNotFound& e) {
            return "model path does not exist: " + path_display(e.path) +
                   "; ensure the model file has been downloaded";
          },
          [](const C::ModelPathNotFile& e) {
            return "model path '" + path_display(e.path) +
                   "' is not a file; expected a .onnx model file";
          },
          [](const C::InvalidFieldValue& e) {
            return "invalid value for field '" + e.field + "': expected " + e.expected + ", got " +
                   e.actual + e.note;
          },
          [](const C::MissingField& e) {
            return "missing required configuration field '" + e.field + "'" + e.note;
          },
          [](const C::InvalidConfig& e) { return "invalid configuration: " + e.message; },
          [](const C::ValidationFailed& e) { return "validation failed: " + e.message; },
          [](const C::ResourceLimitExceeded& e) { return "resource limit exceeded: " + e.message; },
          [](const C::DependencyError& e) { return "dependency error: " + e.message; },
          [](const C::TypeMismatch& e) { return "type mismatch: " + e.message; },
      },
      value_);
}

EngineError ConfigValidationError::to_engine_error() const {
  // The typed alternative is lost at this point: the result holds one string and has no source, so
  // code that needs the size or the field name must look at value() before converting.
  return EngineError::ConfigError{display()};
}

}  // namespace vorn_ocr_core
