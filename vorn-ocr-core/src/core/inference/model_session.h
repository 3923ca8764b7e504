// One model's ONNX Runtime session: created from a model file, run on float arrays, outputs
// copied back out as owned tensors.
//
//   VORN_TRY(ModelSession session, ModelSession::create("det.onnx"));
//   Array4 input = Array4::zeros({1, 3, 64, 96});
//   VORN_TRY(NamedOutputs outs, session.run({{session.input_name(), input}}));
//   VORN_TRY(Array4 map, output_to_array4(std::move(outs.front().second)));
//
// Thread safety: run and run_3d may be called from several threads at once on one session; each
// holds the session's lock for the whole run, so runs on one model execute one after the other.
// Failures are EngineError values. A session whose run was left by an exception (for example one
// thrown by a run_3d post-processing callable, which propagates to the caller) is poisoned: every
// later run on it fails with the lock text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/inference/error.h"
#include "core/inference/session_config.h"
#include "core/ndarray.h"
#include "core/result.h"

namespace vorn_ocr_core {

// One model input: a reference to a float array that the caller keeps alive and unchanged until
// the run returns (the runtime reads the array's own memory, without copying).
class TensorInput {
 public:
  using Variant =
      std::variant<std::reference_wrapper<const Array2>, std::reference_wrapper<const Array3>,
                   std::reference_wrapper<const Array4>>;

  TensorInput(const Array2& a) : value_(std::cref(a)) {}  // NOLINT: implicit on purpose
  TensorInput(const Array3& a) : value_(std::cref(a)) {}  // NOLINT
  TensorInput(const Array4& a) : value_(std::cref(a)) {}  // NOLINT
  // A temporary would dangle once the input list outlives the expression.
  TensorInput(Array2&&) = delete;
  TensorInput(Array3&&) = delete;
  TensorInput(Array4&&) = delete;

  const Variant& value() const { return value_; }

 private:
  Variant value_;
};

using NamedInput = std::pair<std::string, TensorInput>;

// The dimension lengths of an input (2, 3 or 4 entries).
Shape tensor_input_shape(const TensorInput& input);

// One model output, owned: shape as the runtime reports it and the row-major data.
// 32-bit integer outputs arrive as I64, each value sign-extended.
class TensorOutput {
 public:
  struct F32 {
    Shape shape;
    std::vector<float> data;
  };
  struct I64 {
    Shape shape;
    std::vector<int64_t> data;
  };
  using Variant = std::variant<F32, I64>;

  TensorOutput(F32 v) : value_(std::move(v)) {}  // NOLINT: implicit on purpose
  TensorOutput(I64 v) : value_(std::move(v)) {}  // NOLINT

  const Variant& value() const& { return value_; }
  Variant&& value() && { return std::move(value_); }
  template <class V>
  const V* as() const {
    return std::get_if<V>(&value_);
  }
  const Shape& shape() const;

 private:
  Variant value_;
};

// The outputs of one run: one per declared output, in the model's declaration order.
using NamedOutputs = std::vector<std::pair<std::string, TensorOutput>>;

// A declared input or output of the model, as read at creation.
struct TensorDescription {
  std::string name;
  std::string element_type;   // "f32", "i64", ...; "sequence" etc. for a value that is not a tensor
  std::vector<int64_t> dims;  // -1 for a symbolic dimension; empty when not a tensor
};

class SessionSlot;  // the runtime session with its lock; defined by the implementation

class ModelSession {
 public:
  // A session with the runtime's defaults and session log severity 3. `input_name` defaults to "x".
  static Result<ModelSession> create(const std::filesystem::path& model_path,
                                     std::optional<std::string> input_name = std::nullopt);
  // A session with the configuration's options, named by its model_name ("unknown_model" when
  // unset).
  static Result<ModelSession> with_config(const CommonModelConfig& config,
                                          const std::filesystem::path& model_path,
                                          std::optional<std::string> input_name = std::nullopt);

  ModelSession(ModelSession&& other) noexcept;
  ModelSession& operator=(ModelSession&& other) noexcept;
  ModelSession(const ModelSession&) = delete;
  ModelSession& operator=(const ModelSession&) = delete;
  ~ModelSession();

  // Runs the model; answers every declared output (f32, i64 or i32 only) in declaration order.
  Result<NamedOutputs> run(const std::vector<NamedInput>& inputs) const;

  // Runs the model and hands its first output, viewed in place as a (batch, time, classes) f32
  // array, to `postprocess` while the session is still locked; answers what `postprocess` answers.
  template <class F>
  auto run_3d(const std::vector<NamedInput>& inputs, F&& postprocess) const
      -> Result<std::invoke_result_t<F&, ArrayView<const float, 3>>>;

  const std::string& input_name() const { return input_name_; }
  const std::filesystem::path& model_path() const { return model_path_; }
  const std::string& model_name() const { return model_name_; }
  // The declared output names, in declaration order.
  std::vector<std::string> session_output_names() const;
  const std::vector<TensorDescription>& declared_inputs() const;
  const std::vector<TensorDescription>& declared_outputs() const;

 private:
  ModelSession() = default;
  Result<void> run_3d_with(const std::vector<NamedInput>& inputs,
                           const std::function<void(ArrayView<const float, 3>)>& visit) const;
  // The parts of run() and run_3d_with() that run while the session is locked.
  Result<NamedOutputs> run_on_slot(SessionSlot& slot, const std::vector<NamedInput>& inputs,
                                   Shape first_shape, std::string context) const;
  Result<void> run_3d_on_slot(SessionSlot& slot, const std::vector<NamedInput>& inputs,
                              const std::function<void(ArrayView<const float, 3>)>& visit) const;

  std::unique_ptr<SessionSlot> slot_;  // null only once moved from
  std::string input_name_;
  std::filesystem::path model_path_;
  std::string model_name_;
};

// Take the output over and give its data to a 2-D / 4-D array without copying.
Result<Array2> output_to_array2(TensorOutput output);
Result<Array4> output_to_array4(TensorOutput output);

template <class F>
auto ModelSession::run_3d(const std::vector<NamedInput>& inputs, F&& postprocess) const
    -> Result<std::invoke_result_t<F&, ArrayView<const float, 3>>> {
  using T = std::invoke_result_t<F&, ArrayView<const float, 3>>;
  if constexpr (std::is_void_v<T>) {
    return run_3d_with(inputs, [&](ArrayView<const float, 3> view) { postprocess(view); });
  } else {
    std::optional<T> result;
    Result<void> status = run_3d_with(
        inputs, [&](ArrayView<const float, 3> view) { result.emplace(postprocess(view)); });
    if (!status) return std::move(status).error();
    return std::move(*result);
  }
}

}  // namespace vorn_ocr_core
