// The one process-wide setting a session creation may make: CUDA_LAUNCH_BLOCKING=1 for formula
// models asked to run on CUDA or TensorRT, which works around a race in the runtime's CUDA loop
// (onnxruntime#4829). Decided before the session options exist; the variable stays set for the
// rest of the process, also when the creation then fails.
#pragma once

#include "core/inference/session_config.h"

namespace vorn_ocr_core {

// True when the model is a formula model ("formulanet" in its lower-cased name) created with a
// CUDA or TensorRT provider request.
bool cuda_launch_blocking_applies(const CommonModelConfig& config);

// Sets the environment variable through set_cuda_launch_blocking when
// cuda_launch_blocking_applies to the configuration; otherwise does nothing.
void apply_cuda_launch_blocking_rule(const CommonModelConfig& config);

// At most once per process: sets CUDA_LAUNCH_BLOCKING=1 when it is unset, and logs it.
void set_cuda_launch_blocking();

}  // namespace vorn_ocr_core
