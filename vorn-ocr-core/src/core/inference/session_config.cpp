/*
 * Translates an optional SessionConfig into setter calls on a SessionOptionsTarget.
 * configure_session_options chooses between a lone severity setting and apply_session_config,
 * which skips unset fields, fits numbers to the runtime's ranges and returns at the first error.
 * Setters that already ran are not undone, so after an error the target is left partly configured.
 * Providers come last, and register_providers checks the entire list before it registers one.
 */
#include "core/inference/session_config.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "core/log.h"
#include "core/numeric.h"

namespace vorn_ocr_core {
namespace {

constexpr int kOrtFail = 1;  // ORT_FAIL

// The refusal text of a provider this build cannot register; nullopt for CPU.
std::optional<std::string_view> unavailable_provider_message(const ExecutionProvider& ep) {
  using EP = ExecutionProvider;
  // The visitor has one lambda per alternative and no catch-all, so a provider added to the
  // variant does not compile until its case is decided here. The views returned point at string
  // literals and stay valid after the call.
  return std::visit(
      Overloaded{
          [](const EP::CPU&) -> std::optional<std::string_view> { return std::nullopt; },
          [](const EP::CUDA&) -> std::optional<std::string_view> {
            return "CUDA execution provider requested but cuda feature is not enabled";
          },
          [](const EP::DirectML&) -> std::optional<std::string_view> {
            return "DirectML execution provider requested but directml feature is not enabled";
          },
          [](const EP::OpenVINO&) -> std::optional<std::string_view> {
            return "OpenVINO execution provider requested but openvino feature is not enabled";
          },
          [](const EP::TensorRT&) -> std::optional<std::string_view> {
            return "TensorRT execution provider requested but tensorrt feature is not enabled";
          },
          [](const EP::CoreML&) -> std::optional<std::string_view> {
            return "CoreML execution provider requested but coreml feature is not enabled";
          },
          [](const EP::WebGPU&) -> std::optional<std::string_view> {
            return "WebGPU execution provider requested but webgpu feature is not enabled";
          },
      },
      ep.value);
}

std::optional<RuntimeError> register_providers(SessionOptionsTarget& options,
                                               const std::vector<ExecutionProvider>& providers) {
  // Walk the whole list first: one refused provider means none is registered.
  size_t cpu_count = 0;
  for (const ExecutionProvider& ep : providers) {
    if (auto refused = unavailable_provider_message(ep))
      return RuntimeError(std::string(*refused), kOrtFail);
    // Only CPU entries get this far: {CPU, CPU} counts 2 and registers twice, while {CPU, CUDA}
    // has returned the CUDA refusal with nothing registered.
    ++cpu_count;
  }
  for (size_t i = 0; i < cpu_count; ++i) {
    // The CPU provider is registered as optional: its failure is only worth a log line.
    if (auto e = options.register_cpu_provider()) {
      if (log::enabled(log::Level::Warn))
        log::emit(log::Level::Warn, "vorn_ocr_core::core::inference::session_config",
                  "CPU execution provider could not be registered: " + e->message());
    }
  }
  return std::nullopt;
}

bool holds_nul(const std::string& s) {
  // Searches the string's full length, so it finds a NUL that C string functions would take as the
  // end.
  return s.find('\0') != std::string::npos;
}

}  // namespace

int32_t thread_count_for_runtime(uint64_t requested) {
  constexpr uint64_t max = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
  // The minimum is taken in 64 bits, before the cast: 4294967297 gives 2147483647, where casting
  // first would give 1. Zero passes through unchanged.
  return static_cast<int32_t>(std::min(requested, max));
}

int optimization_level_for_runtime(OptimizationLevel level) {
  switch (level) {
    case OptimizationLevel::DisableAll:
      return 0;
    case OptimizationLevel::Level1:
      return 1;
    case OptimizationLevel::Level2:
      return 2;
    case OptimizationLevel::Level3:
    case OptimizationLevel::All:
      return 3;
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer; it counts
  // as the highest level.
  return 3;
}

std::optional<RuntimeError> apply_session_config(SessionOptionsTarget& options,
                                                 const SessionConfig& config) {
  // Presence decides here, not the number: a field set to 0 is still sent to the runtime.
  if (config.intra_threads)
    if (auto e = options.set_intra_op_threads(thread_count_for_runtime(*config.intra_threads)))
      return e;
  if (config.inter_threads)
    if (auto e = options.set_inter_op_threads(thread_count_for_runtime(*config.inter_threads)))
      return e;
  // The plain cast relies on ExecutionMode's values, 0 and 1, matching ORT_SEQUENTIAL and
  // ORT_PARALLEL; renumbering the enum would break it.
  if (config.execution_mode)
    if (auto e = options.set_execution_mode(static_cast<int>(*config.execution_mode))) return e;
  if (config.optimization_level)
    if (auto e = options.set_graph_optimization_level(
            optimization_level_for_runtime(*config.optimization_level)))
      return e;
  // Capped while still unsigned, so 7 becomes 4 and a huge value cannot turn negative in the cast.
  if (config.log_severity_level)
    if (auto e = options.set_log_severity_level(
            static_cast<int>(std::min<uint32_t>(*config.log_severity_level, 4))))
      return e;
  if (config.log_verbosity_level)
    if (auto e = options.set_log_verbosity_level(*config.log_verbosity_level)) return e;
  if (config.memory_pattern)
    if (auto e = options.set_memory_pattern(*config.memory_pattern)) return e;
  if (config.config_entries) {
    // The map's iteration order is unspecified, so with two bad entries either may be the one
    // reported, and a varying set of good ones may already be added.
    for (const auto& [key, value] : *config.config_entries) {
      // The runtime takes C strings: a NUL would silently cut the key or value short.
      if (holds_nul(key) || holds_nul(value))
        return RuntimeError("session configuration entry " + quote_text(key) +
                                " holds a NUL character and cannot be passed to ONNX Runtime",
                            2 /* ORT_INVALID_ARGUMENT */);
      if (auto e = options.add_config_entry(key, value)) return e;
    }
  }
  if (config.execution_providers)
    if (auto e = register_providers(options, *config.execution_providers)) return e;
  return std::nullopt;
}

std::optional<RuntimeError> configure_session_options(SessionOptionsTarget& options,
                                                      const std::optional<SessionConfig>& config) {
  if (!config) return options.set_log_severity_level(3);
  return apply_session_config(options, *config);
}

}  // namespace vorn_ocr_core
