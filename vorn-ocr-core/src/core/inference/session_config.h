// Session options a user may choose for ONNX Runtime, and the per-model record that carries them
// to ModelSession::with_config.
//
//   SessionConfig cfg;
//   cfg.intra_threads = 4;
//   cfg.execution_providers = std::vector<ExecutionProvider>{ExecutionProvider::CPU{}};
//   auto session = ModelSession::with_config(CommonModelConfig{cfg, std::nullopt}, "det.onnx");
//
// This build registers the CPU provider only; any other provider request fails the session
// creation with EngineError Session. Configurations are plain values, safe to copy anywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/inference/error.h"

namespace vorn_ocr_core {

enum class ExecutionMode { Sequential = 0, Parallel = 1 };

// Five levels; the runtime receives 0, 1, 2, 3 and, for All, 3 as well (never its own 99).
enum class OptimizationLevel { DisableAll = 0, Level1 = 1, Level2 = 2, Level3 = 3, All = 4 };

// One requested execution provider. Only the variant decides what happens; the settings that
// some variants carry are never read by this build.
struct ExecutionProvider {
  struct CPU {};
  struct CUDA {
    std::optional<int32_t> device_id;
    std::optional<uint64_t> gpu_mem_limit;
    std::optional<std::string> arena_extend_strategy;
  };
  struct DirectML {};
  struct OpenVINO {
    std::optional<std::string> device_type;
    std::optional<uint32_t> num_threads;
    std::optional<std::string> cache_dir;
  };
  struct TensorRT {
    std::optional<int32_t> device_id;
    std::optional<bool> fp16;
    std::optional<std::string> engine_cache_path;
  };
  struct CoreML {};
  struct WebGPU {};

  using Variant = std::variant<CPU, CUDA, DirectML, OpenVINO, TensorRT, CoreML, WebGPU>;

  template <class V, class = std::enable_if_t<std::is_constructible_v<Variant, V&&>>>
  ExecutionProvider(V&& v) : value(std::forward<V>(v)) {}  // NOLINT: implicit on purpose

  Variant value;
};

// Every field optional and unset by default; unset fields leave the runtime's own defaults.
struct SessionConfig {
  std::optional<uint64_t> intra_threads;
  std::optional<uint64_t> inter_threads;
  std::optional<std::vector<ExecutionProvider>> execution_providers;
  std::optional<uint32_t> log_severity_level;
  std::optional<int32_t> log_verbosity_level;
  std::optional<std::unordered_map<std::string, std::string>> config_entries;
  std::optional<ExecutionMode> execution_mode;
  std::optional<bool> memory_pattern;
  std::optional<OptimizationLevel> optimization_level;
};

// What a model builder hands to ModelSession::with_config.
struct CommonModelConfig {
  std::optional<SessionConfig> session_config;
  std::optional<std::string> model_name;  // display name in error texts; "unknown_model" when unset
};

// The session-option setters apply_session_config drives, one per runtime operation. The real
// target writes ONNX Runtime session options; tests substitute a recorder. Each answers nullopt
// on success or the runtime's error.
class SessionOptionsTarget {
 public:
  virtual ~SessionOptionsTarget() = default;
  virtual std::optional<RuntimeError> set_intra_op_threads(int32_t n) = 0;
  virtual std::optional<RuntimeError> set_inter_op_threads(int32_t n) = 0;
  virtual std::optional<RuntimeError> set_execution_mode(
      int mode) = 0;  // ORT_SEQUENTIAL / ORT_PARALLEL
  virtual std::optional<RuntimeError> set_graph_optimization_level(int level) = 0;  // 0..3
  virtual std::optional<RuntimeError> set_log_severity_level(int level) = 0;
  virtual std::optional<RuntimeError> set_log_verbosity_level(int level) = 0;
  virtual std::optional<RuntimeError> set_memory_pattern(bool enabled) = 0;
  // Key and value hold no NUL character (apply_session_config refuses those first).
  virtual std::optional<RuntimeError> add_config_entry(const std::string& key,
                                                       const std::string& value) = 0;
  // Registers the CPU execution provider with its memory arena disabled.
  virtual std::optional<RuntimeError> register_cpu_provider() = 0;
};

// Applies every given field of `config` in the fixed order (threads, execution mode, optimisation
// level, log severity, log verbosity, memory pattern, configuration entries, providers). Answers
// nullopt, or the first runtime error met; nothing after a failure is applied.
std::optional<RuntimeError> apply_session_config(SessionOptionsTarget& options,
                                                 const SessionConfig& config);

// The options step of ModelSession::with_config: without a configuration, session log severity 3
// (as ModelSession::create does); with one, apply_session_config alone, so an empty configuration
// leaves the runtime's own default severity.
std::optional<RuntimeError> configure_session_options(SessionOptionsTarget& options,
                                                      const std::optional<SessionConfig>& config);

// Thread counts are 32-bit in the runtime: larger requests saturate instead of wrapping.
int32_t thread_count_for_runtime(uint64_t requested);
// The runtime's value for an optimisation level (All gives 3).
int optimization_level_for_runtime(OptimizationLevel level);

}  // namespace vorn_ocr_core
