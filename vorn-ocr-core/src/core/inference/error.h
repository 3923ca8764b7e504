// The engine's error values.
//
// Every fallible engine operation answers its result or exactly one EngineError (see
// core/result.h). Errors are immutable values: they own all their texts and sources, may be
// created on any thread and moved to another. Nothing here throws except on allocation failure.
//
// clang-format off
//   EngineError e = wrap_adapter_error("TextRecognitionAdapter", "crop failed",
//                                      image_processing_error("degenerate quad"));
//   e.display();     // "adapter execution failed: TextRecognitionAdapter: crop failed"
//   e.structural();  // Processing { kind: AdapterExecution, context: "...",
//                    //              source: Processing {...} }
//   e.source();      // the inner Processing error
// clang-format on
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vorn_ocr_core {

// Any error that can sit in a cause chain: a display text, a structural (debug) form, and the
// next error of the chain.
class ErrorValue {
 public:
  virtual ~ErrorValue() = default;
  virtual std::string display() const = 0;
  virtual std::string structural() const = 0;
  virtual const ErrorValue* source() const = 0;
};

// Errors are immutable, so a boxed source may be shared between copies.
using BoxedError = std::shared_ptr<const ErrorValue>;

template <class E>
BoxedError box_error(E e) {
  return std::make_shared<const E>(std::move(e));
}

// Structural-form helpers shared by every error type.
std::string quote_text(std::string_view text);                 // "..." with escapes
std::string format_shape(const std::vector<uint64_t>& shape);  // [1, 2, 3]
// A path as text: its bytes as UTF-8, ill-formed sequences shown as U+FFFD.
std::string path_display(const std::filesystem::path& path);

// An error that carries only a message.
class OpaqueError final : public ErrorValue {
 public:
  explicit OpaqueError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  std::string display() const override { return message_; }
  std::string structural() const override;
  const ErrorValue* source() const override { return nullptr; }

 private:
  std::string message_;
};

// A failure reported by ONNX Runtime or by the engine's layer over it.
class RuntimeError final : public ErrorValue {
 public:
  RuntimeError(std::string message, int code, BoxedError cause = nullptr)
      : message_(std::move(message)), code_(code), cause_(std::move(cause)) {}
  const std::string& message() const { return message_; }
  int code() const { return code_; }
  const BoxedError& cause() const { return cause_; }
  std::string display() const override { return message_; }
  std::string structural() const override;
  const ErrorValue* source() const override { return cause_.get(); }

 private:
  std::string message_;
  int code_;
  BoxedError cause_;
};

// The n-dimensional array library's shape error.
class ShapeError final : public ErrorValue {
 public:
  enum class Kind {
    IncompatibleShape,
    IncompatibleLayout,
    RangeLimited,
    OutOfBounds,
    Unsupported,
    Overflow
  };
  explicit ShapeError(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  std::string display() const override;
  std::string structural() const override;
  const ErrorValue* source() const override { return nullptr; }

 private:
  Kind kind_;
};

// An operating-system I/O failure: errno and its text.
class IoError final : public ErrorValue {
 public:
  explicit IoError(int os_code, std::string context = {});
  int os_code() const { return os_code_; }
  std::string display() const override;  // "<the system's text> (os error N)"
  std::string structural() const override;
  const ErrorValue* source() const override { return nullptr; }

 private:
  int os_code_;
  std::string context_;
};

// A failure of the image library (decoding, encoding, bad dimensions).
class ImageError final : public ErrorValue {
 public:
  explicit ImageError(std::string message) : message_(std::move(message)) {}
  std::string display() const override { return message_; }
  std::string structural() const override;
  const ErrorValue* source() const override { return nullptr; }

 private:
  std::string message_;
};

enum class ProcessingStep {
  TensorOperation,
  Normalization,
  Resize,
  ImageProcessing,
  BatchProcessing,
  PostProcessing,
  PipelineExecution,
  AdapterExecution,
  Generic,
};
std::string_view display(ProcessingStep step);
std::string_view variant_name(ProcessingStep step);

using Shape = std::vector<uint64_t>;

class EngineError final : public ErrorValue {
 public:
  struct ImageLoad {
    ImageError error;
  };
  struct Processing {
    ProcessingStep kind;
    std::string context;
    BoxedError source;
  };
  struct Inference {
    std::string model_name;
    std::string context;
    BoxedError source;
  };
  struct ModelInference {
    std::string model_name;
    std::string operation;
    uint64_t batch_index;
    Shape input_shape;
    std::string context;
    BoxedError source;
  };
  struct InvalidInput {
    std::string message;
  };
  struct ConfigError {
    std::string message;
  };
  struct BufferTooSmall {
    uint64_t expected;
    uint64_t actual;
  };
  struct Session {
    RuntimeError error;
  };
  struct TensorOperation {
    std::string operation;
    Shape expected_shape;
    Shape actual_shape;
    std::string context;
    BoxedError source;
  };
  struct Tensor {
    ShapeError error;
  };
  struct Io {
    IoError error;
  };
  struct ModelLoad {
    std::string model_path;
    std::string reason;
    std::string suggestion;
    BoxedError source;
  };

  using Variant =
      std::variant<ImageLoad, Processing, Inference, ModelInference, InvalidInput, ConfigError,
                   BufferTooSmall, Session, TensorOperation, Tensor, Io, ModelLoad>;

  template <class V, class = std::enable_if_t<std::is_constructible_v<Variant, V&&>>>
  EngineError(V&& v) : value_(std::forward<V>(v)) {}  // NOLINT: implicit on purpose

  const Variant& value() const { return value_; }
  template <class V>
  const V* as() const {
    return std::get_if<V>(&value_);
  }

  std::string display() const override;
  std::string structural() const override;
  const ErrorValue* source() const override;

 private:
  Variant value_;
};

// The six constructors other parts of the engine build errors with.
EngineError model_load_error(const std::filesystem::path& model_path, std::string_view reason,
                             std::optional<std::string_view> suggestion,
                             std::optional<RuntimeError> runtime_error);
EngineError model_inference_error(std::string model_name, std::string operation, Shape input_shape,
                                  std::string context, uint64_t batch_index,
                                  RuntimeError runtime_error);
EngineError tensor_operation_error(std::string_view operation, const Shape& expected,
                                   const Shape& actual, std::string_view context,
                                   ShapeError shape_error);
EngineError image_processing_error(std::string_view message);
EngineError validation_error(std::string_view component, std::string_view field,
                             std::string_view expected, std::string_view got);
EngineError wrap_adapter_error(std::string_view adapter_name, std::string_view context,
                               EngineError error);

inline EngineError invalid_input(std::string message) {
  return EngineError::InvalidInput{std::move(message)};
}

// A failed check of a configuration value.
class ConfigValidationError {
 public:
  struct InvalidBatchSize {};
  struct BatchSizeTooLarge {
    uint64_t size;
    uint64_t max;
  };
  struct ModelPathNotFound {
    std::filesystem::path path;
  };
  struct ModelPathNotFile {
    std::filesystem::path path;
  };
  struct InvalidFieldValue {
    std::string field, expected, actual, note;
  };
  struct MissingField {
    std::string field, note;
  };
  struct InvalidConfig {
    std::string message;
  };
  struct ValidationFailed {
    std::string message;
  };
  struct ResourceLimitExceeded {
    std::string message;
  };
  struct DependencyError {
    std::string message;
  };
  struct TypeMismatch {
    std::string message;
  };

  using Variant =
      std::variant<InvalidBatchSize, BatchSizeTooLarge, ModelPathNotFound, ModelPathNotFile,
                   InvalidFieldValue, MissingField, InvalidConfig, ValidationFailed,
                   ResourceLimitExceeded, DependencyError, TypeMismatch>;

  template <class V, class = std::enable_if_t<std::is_constructible_v<Variant, V&&>>>
  ConfigValidationError(V&& v) : value_(std::forward<V>(v)) {}  // NOLINT: implicit on purpose

  const Variant& value() const { return value_; }
  std::string display() const;
  // ConfigError whose message is this error's display text.
  EngineError to_engine_error() const;

 private:
  Variant value_;
};

}  // namespace vorn_ocr_core
