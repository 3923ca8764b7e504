// The forward step every image model shares: one input tensor in, the first output back as an
// array of the expected rank, with the model's name on every failure.
#pragma once

#include <string>

#include "core/inference/model_session.h"
#include "core/ndarray.h"
#include "core/result.h"

namespace vorn_ocr_core {

// EngineError Inference for `model_name` with `context`, the failure as its source.
inline EngineError model_failure(const std::string& model_name, std::string context,
                                 EngineError source) {
  return EngineError::Inference{model_name, std::move(context), box_error(std::move(source))};
}

// Runs `session` on `input` under the session's input name and converts the first output to
// an N-dimensional array. A failed run: Inference "failed to run inference on batch with shape
// [..]"; no output: InvalidInput "{model_name}: no output returned from inference"; a failed
// conversion: Inference "failed to convert output to ND array". Other outputs are ignored.
template <size_t N>
Result<NdArray<float, N>> forward_first_output(const ModelSession& session, const Array4& input,
                                               const std::string& model_name) {
  static_assert(N == 2 || N == 4);
  auto outputs = session.run({NamedInput{session.input_name(), TensorInput(input)}});
  if (!outputs) {
    return model_failure(
        model_name,
        "failed to run inference on batch with shape " + format_shape(shape_of(input.shape())),
        std::move(outputs).error());
  }
  NamedOutputs named = std::move(outputs).value();
  if (named.empty()) return invalid_input(model_name + ": no output returned from inference");
  Result<NdArray<float, N>> array = [&] {
    if constexpr (N == 2) {
      return output_to_array2(std::move(named.front().second));
    } else {
      return output_to_array4(std::move(named.front().second));
    }
  }();
  if (!array) {
    return model_failure(model_name, "failed to convert output to " + std::to_string(N) + "D array",
                         std::move(array).error());
  }
  return array;
}

}  // namespace vorn_ocr_core
