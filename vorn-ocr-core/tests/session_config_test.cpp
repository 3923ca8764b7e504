/*
 * Checks how a SessionConfig becomes runtime options, and when CUDA_LAUNCH_BLOCKING gets set. The
 * first tests pass configs through apply_session_config or configure_session_options into
 * RecordingOptions, a fake target that logs its calls, so order, value mapping and refusal can be
 * read from a list of strings. Tests that change the environment run in fresh processes and hand
 * back their failures as text. The last group goes through ModelSession::with_config with small
 * model files, to show that the same settings and refusals hold with the real runtime.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "core/inference/cuda_launch_blocking.h"
#include "core/inference/model_session.h"
#include "core/inference/session_config.h"
#include "support/fresh_process.h"
#include "support/log_sink.h"
#include "support/paths.h"

using namespace vorn_ocr_core;
using vorn_ocr_core::testing::synthetic_model;

namespace {

// Records every option call in order; can refuse one named call.
class RecordingOptions final : public SessionOptionsTarget {
 public:
  // Entries have the form name=value. A refused call is listed as well, because note records
  // before it compares.
  std::vector<std::string> calls;
  // Matched against the short names passed to note, such as mode or cpu, not against the method
  // names.
  std::string refuse;  // name of the call to fail, if any

  std::optional<RuntimeError> set_intra_op_threads(int32_t n) override {
    return note("intra", std::to_string(n));
  }
  std::optional<RuntimeError> set_inter_op_threads(int32_t n) override {
    return note("inter", std::to_string(n));
  }
  std::optional<RuntimeError> set_execution_mode(int m) override {
    return note("mode", std::to_string(m));
  }
  std::optional<RuntimeError> set_graph_optimization_level(int l) override {
    return note("opt", std::to_string(l));
  }
  std::optional<RuntimeError> set_log_severity_level(int l) override {
    return note("severity", std::to_string(l));
  }
  std::optional<RuntimeError> set_log_verbosity_level(int l) override {
    return note("verbosity", std::to_string(l));
  }
  std::optional<RuntimeError> set_memory_pattern(bool on) override {
    return note("mem_pattern", on ? "on" : "off");
  }
  std::optional<RuntimeError> add_config_entry(const std::string& k,
                                               const std::string& v) override {
    return note("entry", k + "=" + v);
  }
  std::optional<RuntimeError> register_cpu_provider() override { return note("cpu", "no_arena"); }

 private:
  // Shared end of the setters: it logs the call, then fails it if its name is the one in refuse.
  // Code 2 differs from the code 1 expected in ProviderRules, so a refusal made here can be told
  // from one made by apply_session_config itself.
  std::optional<RuntimeError> note(const std::string& name, const std::string& value) {
    calls.push_back(name + "=" + value);
    if (name == refuse) return RuntimeError("refused " + name, 2);
    return std::nullopt;
  }
};

// Applies a config to a new recorder and returns the calls. The check is an EXPECT because a fatal
// ASSERT can't be used in a function that returns a value; after a failure the calls made so far
// are still returned.
std::vector<std::string> applied(const SessionConfig& config) {
  RecordingOptions o;
  EXPECT_EQ(apply_session_config(o, config), std::nullopt);
  return o.calls;
}

SessionConfig with_providers(std::vector<ExecutionProvider> providers) {
  SessionConfig c;
  c.execution_providers = std::move(providers);
  return c;
}

}  // namespace

TEST(ApplySessionConfig, EveryFieldInOrder) {
  SessionConfig c;
  c.optimization_level = OptimizationLevel::Level2;
  c.memory_pattern = false;
  c.execution_providers = std::vector<ExecutionProvider>{ExecutionProvider::CPU{}};
  // A single entry, because an unordered_map promises no order between entries and a second one
  // would make the expected list unpredictable.
  c.config_entries = std::unordered_map<std::string, std::string>{{"session.k", "v"}};
  c.log_verbosity_level = -1;
  c.log_severity_level = 2;
  c.execution_mode = ExecutionMode::Parallel;
  c.inter_threads = 2;
  c.intra_threads = 4;
  // The order is part of the expectation: thread counts first, the provider last. Parallel arrives
  // as mode 1 and Level2 as opt 2.
  EXPECT_EQ(applied(c), (std::vector<std::string>{"intra=4", "inter=2", "mode=1", "opt=2",
                                                  "severity=2", "verbosity=-1", "mem_pattern=off",
                                                  "entry=session.k=v", "cpu=no_arena"}));
}

TEST(ApplySessionConfig, UnsetFieldsAreNotTouched) {
  EXPECT_TRUE(applied(SessionConfig{}).empty());
}

// Table of single-field configs with the one call expected from each. Optimisation levels above 3
// become 3, severity is capped at 4, and 64-bit thread counts are capped at 2^31 - 1 = 2147483647,
// the largest int32_t.
TEST(ApplySessionConfig, ValueMappings) {
  struct Case {
    const char* what;
    SessionConfig config;
    std::string call;
  };
  auto cfg = [](auto set) {
    SessionConfig c;
    set(c);
    return c;
  };
  // 2^31 = 2147483648, one more than an int32_t can hold. Being static, it can be used in the
  // lambdas below without a capture.
  static constexpr uint64_t two31 = uint64_t{1} << 31;
  const Case cases[] = {
      {"opt 0", cfg([](SessionConfig& c) { c.optimization_level = OptimizationLevel::DisableAll; }),
       "opt=0"},
      {"opt 1", cfg([](SessionConfig& c) { c.optimization_level = OptimizationLevel::Level1; }),
       "opt=1"},
      {"opt 3", cfg([](SessionConfig& c) { c.optimization_level = OptimizationLevel::Level3; }),
       "opt=3"},
      {"opt 4 is 3, never 99",
       cfg([](SessionConfig& c) { c.optimization_level = OptimizationLevel::All; }), "opt=3"},
      {"severity 7 clamps to 4", cfg([](SessionConfig& c) { c.log_severity_level = 7; }),
       "severity=4"},
      {"severity max clamps", cfg([](SessionConfig& c) { c.log_severity_level = UINT32_MAX; }),
       "severity=4"},
      {"severity 0", cfg([](SessionConfig& c) { c.log_severity_level = 0; }), "severity=0"},
      {"mode sequential",
       cfg([](SessionConfig& c) { c.execution_mode = ExecutionMode::Sequential; }), "mode=0"},
      {"memory pattern on", cfg([](SessionConfig& c) { c.memory_pattern = true; }),
       "mem_pattern=on"},
      {"threads below 2^31", cfg([](SessionConfig& c) { c.intra_threads = two31 - 1; }),
       "intra=2147483647"},
      // Would wrap to a negative count without saturation.
      {"threads at 2^31", cfg([](SessionConfig& c) { c.intra_threads = two31; }),
       "intra=2147483647"},
      {"threads at 2^32", cfg([](SessionConfig& c) { c.inter_threads = uint64_t{1} << 32; }),
       "inter=2147483647"},
      {"threads max", cfg([](SessionConfig& c) { c.inter_threads = UINT64_MAX; }),
       "inter=2147483647"},
      {"threads 0", cfg([](SessionConfig& c) { c.intra_threads = 0; }), "intra=0"},
  };
  // Comparing the whole list, not searching it, also proves that the set field caused no further
  // calls.
  for (const Case& c : cases)
    EXPECT_EQ(applied(c.config), std::vector<std::string>{c.call}) << c.what;
}

TEST(ApplySessionConfig, FirstFailureStopsEverything) {
  SessionConfig c;
  c.intra_threads = 1;
  c.execution_mode = ExecutionMode::Sequential;
  c.optimization_level = OptimizationLevel::Level1;
  c.execution_providers = std::vector<ExecutionProvider>{ExecutionProvider::CPU{}};
  RecordingOptions o;
  o.refuse = "mode";
  std::optional<RuntimeError> e = apply_session_config(o, c);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message(), "refused mode");
  // intra succeeded; mode was recorded and then refused. The optimisation level and the CPU
  // provider come later in the order, so they are missing from the list.
  EXPECT_EQ(o.calls, (std::vector<std::string>{"intra=1", "mode=0"}));
}

TEST(ApplySessionConfig, EntriesWithNulAreRefusedBeforeReachingTheRuntime) {
  // The explicit lengths keep the zero byte inside the strings: 4 covers k, NUL, e and y, whereas
  // a string built from the literal alone would end after k. The first pair tests the key, the
  // second the value.
  for (auto entry : {std::pair<std::string, std::string>{std::string("k\0ey", 4), "v"},
                     std::pair<std::string, std::string>{"key", std::string("v\0", 2)}}) {
    SessionConfig c;
    c.config_entries = std::unordered_map<std::string, std::string>{entry};
    RecordingOptions o;
    std::optional<RuntimeError> e = apply_session_config(o, c);
    ASSERT_TRUE(e);
    EXPECT_NE(e->message().find("NUL"), std::string::npos) << e->message();
    // An empty list shows that the text is checked before add_config_entry is reached.
    EXPECT_TRUE(o.calls.empty());
  }
}

// A provider list is checked as a whole before registration starts. This build accepts CPU and
// refuses the other providers in the table with a text that names the disabled feature.
TEST(ApplySessionConfig, ProviderRules) {
  using EP = ExecutionProvider;
  const std::string cuda = "CUDA execution provider requested but cuda feature is not enabled";
  struct Case {
    const char* what;
    std::vector<ExecutionProvider> providers;
    std::optional<std::string> error;
    // Compared after failures too: the empty list for CPU then CUDA shows that CPU was not
    // registered early.
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"CPU only", {EP::CPU{}}, std::nullopt, {"cpu=no_arena"}},
      {"empty list", {}, std::nullopt, {}},
      // Nothing collected before a refused provider is registered.
      {"CPU then CUDA", {EP::CPU{}, EP::CUDA{}}, cuda, {}},
      {"CUDA then CPU", {EP::CUDA{}, EP::CPU{}}, cuda, {}},
      {"first refusal wins", {EP::CUDA{}, EP::TensorRT{}}, cuda, {}},
      {"DirectML",
       {EP::DirectML{}},
       "DirectML execution provider requested but directml feature is not enabled",
       {}},
      {"OpenVINO",
       {EP::OpenVINO{}},
       "OpenVINO execution provider requested but openvino feature is not enabled",
       {}},
      {"TensorRT",
       {EP::TensorRT{}},
       "TensorRT execution provider requested but tensorrt feature is not enabled",
       {}},
      {"CoreML",
       {EP::CoreML{}},
       "CoreML execution provider requested but coreml feature is not enabled",
       {}},
      {"WebGPU",
       {EP::WebGPU{}},
       "WebGPU execution provider requested but webgpu feature is not enabled",
       {}},
  };
  for (const Case& c : cases) {
    RecordingOptions o;
    std::optional<RuntimeError> e = apply_session_config(o, with_providers(c.providers));
    if (c.error) {
      ASSERT_TRUE(e) << c.what;
      EXPECT_EQ(e->message(), *c.error) << c.what;
      EXPECT_EQ(e->code(), 1) << c.what;  // ORT_FAIL
    } else {
      EXPECT_FALSE(e) << c.what;
    }
    EXPECT_EQ(o.calls, c.calls) << c.what;
  }
}

// The recorder refuses the CPU registration, yet the result is no error. A refused mode, in
// contrast, ends the configuration, as FirstFailureStopsEverything shows.
TEST(ApplySessionConfig, CpuRegistrationFailureIsNotAnError) {
  RecordingOptions o;
  o.refuse = "cpu";
  EXPECT_EQ(apply_session_config(o, with_providers({ExecutionProvider::CPU{}})), std::nullopt);
}

// No config and an empty config are different inputs. Without a config, severity 3 is set
// explicitly; with a config whose fields are unset, no call is made and the runtime keeps its own
// severity.
TEST(ConfigureSessionOptions, EmptyConfigKeepsTheRuntimeDefaultSeverity) {
  RecordingOptions none;
  EXPECT_EQ(configure_session_options(none, std::nullopt), std::nullopt);
  EXPECT_EQ(none.calls, std::vector<std::string>{"severity=3"});

  RecordingOptions empty;
  EXPECT_EQ(configure_session_options(empty, SessionConfig{}), std::nullopt);
  EXPECT_TRUE(empty.calls.empty());
}

// Two conditions must hold together: CUDA or TensorRT somewhere in the provider list, and a model
// name that contains formulanet once lower-cased. Formula-Net becomes formula-net, where the
// hyphen prevents the match.
TEST(CudaLaunchBlockingRule, Cases) {
  using EP = ExecutionProvider;
  struct Case {
    const char* what;
    CommonModelConfig config;
    bool applies;
  };
  const Case cases[] = {
      {"formula model with TensorRT", {with_providers({EP::TensorRT{}}), "PP-FormulaNet"}, true},
      {"formula model with CUDA after CPU",
       {with_providers({EP::CPU{}, EP::CUDA{}}), "PP-FormulaNet_plus-L"},
       true},
      {"name is lower-cased", {with_providers({EP::CUDA{}}), "FORMULANET"}, true},
      {"CPU only", {with_providers({EP::CPU{}}), "PP-FormulaNet"}, false},
      {"no session config", {std::nullopt, "PP-FormulaNet"}, false},
      {"no provider list", {SessionConfig{}, "PP-FormulaNet"}, false},
      {"other provider", {with_providers({EP::OpenVINO{}}), "PP-FormulaNet"}, false},
      {"no name", {with_providers({EP::CUDA{}}), std::nullopt}, false},
      {"other model", {with_providers({EP::CUDA{}}), "PP-OCRv4_det"}, false},
      {"name split", {with_providers({EP::CUDA{}}), "Formula-Net"}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cuda_launch_blocking_applies(c.config), c.applies) << c.what;
}

// Two creations use the same matching config: the first sets the variable and logs, the second
// does neither.
TEST(CudaLaunchBlocking, SetOnceAndLoggedOnce) {
  vorn_ocr_core::testing::in_fresh_process([] {
    using vorn_ocr_core::testing::check;
    std::string failures;
    // A value inherited from the environment would be kept, so the variable is removed first.
    unsetenv("CUDA_LAUNCH_BLOCKING");
    vorn_ocr_core::testing::ScopedLogSink sink;
    // TensorRT is refused by this build but still satisfies the rule, so the variable must be set
    // even though no session is created.
    CommonModelConfig formula{with_providers({ExecutionProvider::TensorRT{}}), "PP-FormulaNet"};

    Result<ModelSession> first =
        ModelSession::with_config(formula, synthetic_model("identity.onnx"));
    check(failures,
          !first && first.error().display() ==
                        "TensorRT execution provider requested but tensorrt feature is not enabled",
          "first creation did not fail with the TensorRT text");
    const char* value = std::getenv("CUDA_LAUNCH_BLOCKING");
    check(failures, value && std::string(value) == "1", "variable not set to 1");

    // A marker value: if the second creation wrote the variable again, the marker would be gone.
    setenv("CUDA_LAUNCH_BLOCKING", "changed", 1);
    (void)ModelSession::with_config(formula, synthetic_model("identity.onnx"));
    check(failures, std::string(std::getenv("CUDA_LAUNCH_BLOCKING")) == "changed",
          "second model touched it");

    int logged = 0;
    for (const auto& e : sink.events()) {
      if (e.target == "vorn_ocr_core::core::inference::ort_infer_builders") {
        ++logged;
        check(failures, e.level == log::Level::Info, "not logged at INFO");
        check(failures,
              e.message ==
                  "set CUDA_LAUNCH_BLOCKING=1 to work around onnxruntime#4829 (PP-FormulaNet CUDA "
                  "Loop race)",
              "message: " + e.message);
      }
    }
    check(failures, logged == 1, "logged " + std::to_string(logged) + " times");
    return failures;
  });
}

TEST(CudaLaunchBlocking, ExistingValueIsKept) {
  vorn_ocr_core::testing::in_fresh_process([] {
    using vorn_ocr_core::testing::check;
    std::string failures;
    setenv("CUDA_LAUNCH_BLOCKING", "0", 1);
    vorn_ocr_core::testing::ScopedLogSink sink;
    // Called directly, without creating a session, so the sink sees just what the rule itself
    // logs.
    apply_cuda_launch_blocking_rule({with_providers({ExecutionProvider::CUDA{}}), "PP-FormulaNet"});
    check(failures, std::string(std::getenv("CUDA_LAUNCH_BLOCKING")) == "0", "value replaced");
    check(failures, sink.events().empty(), "something was logged");
    return failures;
  });
  // An empty value counts as set too.
  vorn_ocr_core::testing::in_fresh_process([] {
    std::string failures;
    setenv("CUDA_LAUNCH_BLOCKING", "", 1);
    // Skips the test of model and providers and goes straight to the setting step.
    set_cuda_launch_blocking();
    vorn_ocr_core::testing::check(
        failures, std::string(std::getenv("CUDA_LAUNCH_BLOCKING")).empty(), "empty value replaced");
    return failures;
  });
}

TEST(CudaLaunchBlocking, OtherConfigurationsLeaveTheVariableAlone) {
  // Starts from an unset variable, then uses two configs that miss the provider half of the rule:
  // one has no session config, the other lists CPU alone. The creation results are discarded
  // because the environment is what matters.
  vorn_ocr_core::testing::in_fresh_process([] {
    std::string failures;
    unsetenv("CUDA_LAUNCH_BLOCKING");
    (void)ModelSession::with_config({std::nullopt, "PP-FormulaNet"},
                                    synthetic_model("identity.onnx"));
    (void)ModelSession::with_config({with_providers({ExecutionProvider::CPU{}}), "PP-FormulaNet"},
                                    synthetic_model("identity.onnx"));
    vorn_ocr_core::testing::check(failures, std::getenv("CUDA_LAUNCH_BLOCKING") == nullptr,
                                  "variable was set");
    return failures;
  });
}

// Sets many fields at once against the real runtime, to show that the mapped values are accepted
// together and not just recorded by the fake.
TEST(ModelSessionWithConfig, FullConfigurationLoadsAndRuns) {
  SessionConfig c;
  c.intra_threads = 2;
  c.inter_threads = 1;
  c.execution_mode = ExecutionMode::Sequential;
  c.optimization_level = OptimizationLevel::All;  // reaches the runtime as 3
  c.log_severity_level = 7;                       // reaches the runtime as 4
  c.log_verbosity_level = 0;
  c.memory_pattern = false;
  c.config_entries =
      std::unordered_map<std::string, std::string>{{"session.intra_op.allow_spinning", "0"}};
  c.execution_providers = std::vector<ExecutionProvider>{ExecutionProvider::CPU{}};
  Result<ModelSession> s =
      ModelSession::with_config({c, std::nullopt}, synthetic_model("identity.onnx"), "x");
  ASSERT_TRUE(s) << s.error().structural();
  EXPECT_EQ(s->model_name(), "unknown_model");
  const Array4 input({1, 1, 2, 2}, 3.0f);
  Result<NamedOutputs> r = s->run({{"x", input}});
  ASSERT_TRUE(r) << r.error().structural();
  EXPECT_EQ(r->at(0).second.as<TensorOutput::F32>()->data, input.storage());

  // Every optimisation level is accepted by the runtime.
  for (auto level : {OptimizationLevel::DisableAll, OptimizationLevel::Level1,
                     OptimizationLevel::Level2, OptimizationLevel::Level3}) {
    SessionConfig only;
    only.optimization_level = level;
    Result<ModelSession> ls =
        ModelSession::with_config({only, std::nullopt}, synthetic_model("identity.onnx"));
    EXPECT_TRUE(ls) << static_cast<int>(level) << ": " << (ls ? "" : ls.error().structural());
  }
}

// The name from the config takes the place of unknown_model in messages. Creation succeeds, since
// the unsupported uint8 output is refused during the run.
TEST(ModelSessionWithConfig, ModelNameAppearsInRunErrors) {
  Result<ModelSession> s =
      ModelSession::with_config({std::nullopt, "MyDetector"}, synthetic_model("uint8_output.onnx"));
  ASSERT_TRUE(s) << s.error().structural();
  EXPECT_EQ(s->model_name(), "MyDetector");
  const Array4 input({1, 1, 1, 1});
  Result<NamedOutputs> r = s->run({{"x", input}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "invalid input: Model 'MyDetector': Unsupported output type for tensor 'bytes'. Only "
            "f32, i64, and i32 are "
            "supported.");
}

// The same file loads in other tests, so the error must come from the options. It is of the
// Session kind, with code 1 and no cause.
TEST(ModelSessionWithConfig, RefusedOptionsAreSessionErrors) {
  Result<ModelSession> s = ModelSession::with_config(
      {with_providers({ExecutionProvider::CPU{}, ExecutionProvider::CUDA{}}), std::nullopt},
      synthetic_model("identity.onnx"));
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().as<EngineError::Session>(), nullptr);
  EXPECT_EQ(s.error().display(),
            "CUDA execution provider requested but cuda feature is not enabled");
  EXPECT_EQ(s.error().structural(),
            "Session(RuntimeError { message: \"CUDA execution provider requested but cuda feature "
            "is not enabled\", "
            "code: 1, cause: None })");

  SessionConfig nul;
  nul.config_entries = std::unordered_map<std::string, std::string>{{std::string("a\0b", 3), "v"}};
  Result<ModelSession> n =
      ModelSession::with_config({nul, std::nullopt}, synthetic_model("identity.onnx"));
  ASSERT_FALSE(n);
  EXPECT_NE(n.error().as<EngineError::Session>(), nullptr) << n.error().structural();
}

// The kind is ModelLoad, as with ModelSession::create, but the suggestion points to the device and
// provider settings, which with_config lets the caller choose.
TEST(ModelSessionWithConfig, UnloadableFileHasItsOwnSuggestion) {
  const auto path = synthetic_model("missing.onnx");
  Result<ModelSession> s = ModelSession::with_config({}, path);
  ASSERT_FALSE(s);
  ASSERT_NE(s.error().as<EngineError::ModelLoad>(), nullptr) << s.error().structural();
  EXPECT_EQ(s.error().display(),
            "model load failed for '" + path.string() +
                "': failed to create ONNX session; suggested fix: check device/EP configuration "
                "and model file");
}
