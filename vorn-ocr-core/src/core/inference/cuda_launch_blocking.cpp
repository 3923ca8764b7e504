/*
 * Makes one optional change to the process environment before a model's session is created. A
 * predicate reads the model name and the requested providers, and a separate setter, behind a once
 * flag, does the write.
 */
#include "core/inference/cuda_launch_blocking.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <variant>

#include "core/log.h"

namespace vorn_ocr_core {

bool cuda_launch_blocking_applies(const CommonModelConfig& config) {
  // A configuration without a name ends up as an empty string, which fails the search below.
  std::string name = config.model_name.value_or("");
  // Only ASCII letters change, whatever the locale: "PP-FormulaNet" becomes "pp-formulanet".
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  if (name.find("formulanet") == std::string::npos) return false;
  if (!config.session_config || !config.session_config->execution_providers) return false;
  for (const ExecutionProvider& ep : *config.session_config->execution_providers) {
    if (std::holds_alternative<ExecutionProvider::CUDA>(ep.value) ||
        std::holds_alternative<ExecutionProvider::TensorRT>(ep.value))
      return true;
  }
  return false;
}

void apply_cuda_launch_blocking_rule(const CommonModelConfig& config) {
  if (cuda_launch_blocking_applies(config)) set_cuda_launch_blocking();
}

void set_cuda_launch_blocking() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A value already in the environment wins, whatever it is, and still uses up the once flag.
    if (std::getenv("CUDA_LAUNCH_BLOCKING") != nullptr) return;
    setenv("CUDA_LAUNCH_BLOCKING", "1", 0);
    log::emit(log::Level::Info, "vorn_ocr_core::core::inference::ort_infer_builders",
              "set CUDA_LAUNCH_BLOCKING=1 to work around onnxruntime#4829 (PP-FormulaNet CUDA Loop "
              "race)");
  });
}

}  // namespace vorn_ocr_core
