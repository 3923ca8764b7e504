/*
 * Tests ModelSession from creation through run and run_3d to failure and use by several threads,
 * then the conversion of outputs to arrays and the loading and logging of the runtime library.
 * Inputs go in as name and array pairs; run returns named outputs in declaration order, while
 * run_3d hands a view of the first output to a callback. A session holds a slot that an escaping
 * exception can poison, which makes later runs fail, so much of the file checks which failures
 * leave it usable. Small synthetic models each provoke one behaviour.
 */
#include <gtest/gtest.h>

#include <new>

#include <dlfcn.h>

#include <cstdlib>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/inference/model_session.h"
#include "support/fresh_process.h"
#include "support/log_sink.h"
#include "support/paths.h"

using namespace vorn_ocr_core;
using vorn_ocr_core::testing::synthetic_model;

namespace {

// Gives tests a plain ModelSession instead of a Result. A failed creation becomes an exception
// carrying the model name and the error, which GoogleTest reports as a test failure.
ModelSession open_model(const std::string& name,
                        std::optional<std::string> input_name = std::nullopt) {
  Result<ModelSession> r = ModelSession::create(synthetic_model(name), std::move(input_name));
  if (!r) throw std::runtime_error(name + ": " + r.error().structural());
  return std::move(r).value();
}

// Fills the storage with start, start + 1 and so on, so a value tells its position: shape {2, 3,
// 4} holds 0 to 23.
template <size_t N>
NdArray<float, N> iota_array(const Dims<N>& shape, float start = 0.0f) {
  NdArray<float, N> a(shape);
  std::iota(a.storage().begin(), a.storage().end(), start);
  return a;
}

// The message of an InvalidInput error, or a text that can never match.
std::string invalid_message(const EngineError& e) {
  if (auto* v = e.as<EngineError::InvalidInput>()) return v->message;
  return "<not InvalidInput: " + e.structural() + ">";
}

// Success yields a text too, so that an unexpected success shows up as a readable mismatch instead
// of an access to a missing error.
template <class T>
std::string invalid_message(const Result<T>& r) {
  return r ? std::string("<succeeded>") : invalid_message(r.error());
}

}  // namespace

TEST(ModelSessionCreate, RecordDefaults) {
  ModelSession s = open_model("identity.onnx");
  EXPECT_EQ(s.input_name(), "x");
  EXPECT_EQ(s.model_name(), "unknown_model");
  EXPECT_EQ(s.model_path(), synthetic_model("identity.onnx"));
  EXPECT_EQ(s.session_output_names(), std::vector<std::string>{"y"});
  // An explicit name is kept as given at creation, even though the other tests feed this model
  // through x.
  EXPECT_EQ(open_model("identity.onnx", "image").input_name(), "image");
}

TEST(ModelSessionCreate, UnloadableFileIsModelLoadWithSuggestion) {
  // One file is absent and the other is not a model. Both must end in the same error kind and
  // suggestion.
  for (const char* name : {"missing.onnx", "not_a_model.onnx"}) {
    const auto path = synthetic_model(name);
    Result<ModelSession> r = ModelSession::create(path);
    ASSERT_FALSE(r) << name;
    const auto* load = r.error().as<EngineError::ModelLoad>();
    ASSERT_NE(load, nullptr) << r.error().structural();
    EXPECT_EQ(r.error().display(),
              "model load failed for '" + path.string() +
                  "': failed to create ONNX session; suggested fix: verify model path and "
                  "compatibility with selected execution providers");
    ASSERT_NE(r.error().source(), nullptr);  // the runtime's own reason
    EXPECT_FALSE(r.error().source()->display().empty());
  }
}

TEST(ModelSessionRun, IdentityRoundTrip) {
  ModelSession s = open_model("identity.onnx");
  const Array4 input = iota_array<4>({1, 3, 4, 5}, -7.0f);
  Result<NamedOutputs> r = s.run({{"x", input}});
  ASSERT_TRUE(r) << r.error().structural();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ(r->at(0).first, "y");
  const auto* f = r->at(0).second.as<TensorOutput::F32>();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->shape, (Shape{1, 3, 4, 5}));
  EXPECT_EQ(f->data, input.storage());
}

TEST(ModelSessionRun, OutputsInDeclarationOrder) {
  // Declared zeta then alpha: neither alphabetical nor the order of the graph's nodes.
  ModelSession s = open_model("two_outputs.onnx");
  EXPECT_EQ(s.session_output_names(), (std::vector<std::string>{"zeta", "alpha"}));
  const Array4 input = iota_array<4>({1, 1, 2, 2}, 1.0f);
  Result<NamedOutputs> r = s.run({{"x", input}});
  ASSERT_TRUE(r) << r.error().structural();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ(r->at(0).first, "zeta");
  EXPECT_EQ(r->at(0).second.as<TensorOutput::F32>()->data, (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(r->at(1).first, "alpha");
  EXPECT_EQ(r->at(1).second.as<TensorOutput::F32>()->data, (std::vector<float>{-1, -2, -3, -4}));
}

TEST(ModelSessionRun, IntegerOutputsArriveAsI64) {
  Array4 input({1, 1, 1, 4});
  // The last value is -2^31, the lowest 32-bit integer. As a power of two it is exact in a float,
  // so the conversion to integers in the model loses nothing.
  input.storage() = {-1.0f, 0.0f, 7.0f, -2147483648.0f};
  for (const char* name : {"int32_output.onnx", "int64_output.onnx"}) {
    ModelSession s = open_model(name);
    Result<NamedOutputs> r = s.run({{"x", input}});
    ASSERT_TRUE(r) << name << ": " << r.error().structural();
    const auto* i = r->at(0).second.as<TensorOutput::I64>();
    ASSERT_NE(i, nullptr) << name;
    EXPECT_EQ(i->shape, (Shape{1, 1, 1, 4})) << name;
    // -1 stays -1: 32-bit values are sign-extended, not zero-extended.
    EXPECT_EQ(i->data, (std::vector<int64_t>{-1, 0, 7, -2147483648LL})) << name;
  }
}

TEST(ModelSessionRun, UnsupportedOutputTypesNameTheOutput) {
  struct Case {
    const char* model;
    const char* output;
  };
  // The first three are tensors with an unsupported element type. The last output is a sequence,
  // not a tensor, and must be reported with the same text instead of failing in some other way.
  const Case cases[] = {{"uint8_output.onnx", "bytes"},
                        {"float64_output.onnx", "wide"},
                        {"bool_output.onnx", "flags"},
                        {"sequence_output.onnx", "seq"}};
  const Array4 input({1, 1, 2, 2}, 1.0f);
  for (const Case& c : cases) {
    ModelSession s = open_model(c.model);
    EXPECT_EQ(invalid_message(s.run({{"x", input}})),
              "Model 'unknown_model': Unsupported output type for tensor '" +
                  std::string(c.output) + "'. Only f32, i64, and i32 are supported.")
        << c.model;
  }
}

TEST(ModelSessionRun, EmptyInputList) {
  ModelSession s = open_model("identity.onnx");
  EXPECT_EQ(invalid_message(s.run({})), "No inputs provided for inference");
  EXPECT_EQ(invalid_message(s.run_3d({}, [](ArrayView<const float, 3>) { return 0; })),
            "No inputs provided for inference");
}

TEST(ModelSessionRun, InputsMustBeStandardLayout) {
  ModelSession s = open_model("identity.onnx");
  // Reversing the axes turns shape {2, 3} into {3, 2} but leaves the data in place, so the strides
  // become {1, 3} where row-major order needs {2, 1}. Passing such memory on as it lies would
  // scramble the elements.
  const Array2 a2 = std::move(iota_array<2>({2, 3})).reversed_axes();
  const Array3 a3 = std::move(iota_array<3>({2, 3, 4})).reversed_axes();
  const Array4 a4 = std::move(iota_array<4>({1, 2, 3, 4})).reversed_axes();
  EXPECT_EQ(invalid_message(s.run({{"x", a2}})), "Array2 tensor is not contiguous in memory");
  EXPECT_EQ(invalid_message(s.run({{"x", a3}})), "Array3 tensor is not contiguous in memory");
  EXPECT_EQ(invalid_message(s.run({{"x", a4}})), "Array4 tensor is not contiguous in memory");
  // Later inputs are checked too, not only the first.
  const Array4 fine({1, 1, 1, 1});
  // The model is run elsewhere with x alone, yet the complaint is about the layout of x2:
  // conversion fails before the runtime can object to the name.
  EXPECT_EQ(invalid_message(s.run({{"x", fine}, {"x2", a2}})),
            "Array2 tensor is not contiguous in memory");
}

TEST(ModelSessionRun, LengthOneAxesMayHaveAnyStride) {
  // [1,1,1,5] reversed is [5,1,1,1] with strides [1,5,5,5]: still contiguous row-major data.
  ModelSession s = open_model("identity.onnx");
  const Array4 input = std::move(iota_array<4>({1, 1, 1, 5}, 1.0f)).reversed_axes();
  Result<NamedOutputs> r = s.run({{"x", input}});
  ASSERT_TRUE(r) << r.error().structural();
  EXPECT_EQ(r->at(0).second.shape(), (Shape{5, 1, 1, 1}));
  EXPECT_EQ(r->at(0).second.as<TensorOutput::F32>()->data, (std::vector<float>{1, 2, 3, 4, 5}));
}

TEST(ModelSessionRun, ZeroLengthAxis) {
  ModelSession s = open_model("identity.onnx");
  // 1 x 3 x 0 x 4 makes zero elements. The shape must survive although there is no data.
  const Array4 input({1, 3, 0, 4});
  Result<NamedOutputs> r = s.run({{"x", input}});
  ASSERT_TRUE(r) << r.error().structural();
  EXPECT_EQ(r->at(0).second.shape(), (Shape{1, 3, 0, 4}));
  EXPECT_TRUE(r->at(0).second.as<TensorOutput::F32>()->data.empty());
}

TEST(ModelSessionRun, RunFailureIsModelInference) {
  ModelSession s = open_model("reshape_fail.onnx");
  const Array4 input({1, 3, 960, 960});
  Result<NamedOutputs> r = s.run({{"x", input}});
  ASSERT_FALSE(r);
  const auto* mi = r.error().as<EngineError::ModelInference>();
  ASSERT_NE(mi, nullptr) << r.error().structural();
  EXPECT_EQ(mi->model_name, "unknown_model");
  EXPECT_EQ(mi->operation, "forward_pass");
  EXPECT_EQ(mi->batch_index, 0u);
  EXPECT_EQ(mi->input_shape, (Shape{1, 3, 960, 960}));
  // The context lists the input names, and the runtime's own reason is kept as the source. The
  // display text below contains neither, so a caller who needs the cause has to follow source().
  EXPECT_EQ(mi->context, "ONNX Runtime inference failed with inputs: x");
  ASSERT_NE(r.error().source(), nullptr);
  EXPECT_NE(r.error().source()->display().find("Reshape"), std::string::npos);
  EXPECT_EQ(r.error().display(),
            "model 'unknown_model' inference failed: forward_pass on batch[0] with input shape [1, "
            "3, 960, 960]");
}

TEST(ModelSessionRun, FailureNamesEveryInputAndLeavesTheSessionUsable) {
  ModelSession s = open_model("add_two.onnx");
  const Array2 a = iota_array<2>({2, 3});
  // Shapes {2, 3} and {4, 5} differ in both axes and neither has length 1, so they cannot be
  // broadcast and the addition fails.
  const Array2 b = iota_array<2>({4, 5});
  Result<NamedOutputs> bad = s.run({{"a", a}, {"b", b}});
  ASSERT_FALSE(bad);
  const auto* mi = bad.error().as<EngineError::ModelInference>();
  ASSERT_NE(mi, nullptr) << bad.error().structural();
  EXPECT_EQ(mi->context, "ONNX Runtime inference failed with inputs: a, b");
  EXPECT_EQ(mi->input_shape, (Shape{2, 3}));  // the first input's lengths

  // A returned error must not poison the slot; inputs are bound by name, not position.
  const Array2 ones({2, 3}, 1.0f);
  // a holds 0 to 5, so adding ones gives 1 to 6.
  Result<NamedOutputs> good = s.run({{"b", ones}, {"a", a}});
  ASSERT_TRUE(good) << good.error().structural();
  EXPECT_EQ(good->at(0).second.as<TensorOutput::F32>()->data,
            (std::vector<float>{1, 2, 3, 4, 5, 6}));
}

TEST(ModelSessionRun3d, HandsTheFirstOutputToThePostProcessing) {
  ModelSession s = open_model("identity_3d.onnx");
  const Array3 input = iota_array<3>({2, 3, 4});
  Result<std::vector<float>> r = s.run_3d({{"x", input}}, [](ArrayView<const float, 3> v) {
    EXPECT_EQ(v.shape(), (Dims<3>{2, 3, 4}));
    std::vector<float> picked = {v(0, 0, 0), v(1, 2, 3), v(1, 0, 2)};
    return picked;
  });
  ASSERT_TRUE(r) << r.error().structural();
  // With 3 x 4 = 12 values per batch entry, (1, 2, 3) is 12 + 2 x 4 + 3 = 23 and (1, 0, 2) is 12 +
  // 2 = 14.
  EXPECT_EQ(r.value(), (std::vector<float>{0, 23, 14}));
}

TEST(ModelSessionRun3d, OutputChecks) {
  const Array4 input({1, 1, 2, 2}, 1.0f);
  // Reports a failure if it is called, which proves that the output is checked before the callback
  // gets a view.
  auto never = [](ArrayView<const float, 3>) {
    ADD_FAILURE() << "post-processing called for a rejected output";
    return 0;
  };
  EXPECT_EQ(invalid_message(open_model("flat_1x40.onnx").run_3d({{"x", input}}, never)),
            "CRNN: expected 3D output (batch, time, vocab), got shape [1, 40]");
  // No fallback to integer outputs here, unlike run.
  EXPECT_EQ(invalid_message(open_model("int64_output.onnx").run_3d({{"x", input}}, never)),
            "Model 'unknown_model': failed to extract f32 first output: data type mismatch: "
            "expected f32, got i64");
}

TEST(ModelSessionRun3d, NoDeclaredOutputsIsReportedBeforeInputConversion) {
  ModelSession s = open_model("no_outputs.onnx");
  // A non-contiguous input would fail conversion; the missing outputs must be reported first.
  const Array4 input = std::move(iota_array<4>({1, 2, 3, 4})).reversed_axes();
  EXPECT_EQ(invalid_message(s.run_3d({{"x", input}}, [](ArrayView<const float, 3>) { return 0; })),
            "Model 'unknown_model': no declared outputs");
}

// An exception other than an allocation failure leaves run_3d unchanged and marks the slot. From
// then on run and run_3d both answer with the lock error, and a further call does not clear it.
TEST(ModelSessionPoison, ExceptionThroughARunPoisonsTheSlot) {
  ModelSession s = open_model("identity_3d.onnx");
  const Array3 input({1, 2, 3});
  EXPECT_THROW(
      (void)s.run_3d({{"x", input}},
                     [](ArrayView<const float, 3>) -> int { throw std::runtime_error("x"); }),
      std::runtime_error);
  const std::string lock_text =
      "Model 'unknown_model': Failed to acquire session lock for session 0/1";
  EXPECT_EQ(invalid_message(s.run({{"x", input}})), lock_text);
  EXPECT_EQ(invalid_message(s.run_3d({{"x", input}}, [](ArrayView<const float, 3>) { return 0; })),
            lock_text);
  EXPECT_EQ(invalid_message(s.run({{"x", input}})), lock_text);  // stays poisoned
  // The empty-input check still comes first.
  EXPECT_EQ(invalid_message(s.run({})), "No inputs provided for inference");
}

// Memory that runs out around a run leaves the session as it was: once such a failure marked
// the slot, and every later recognition failed until the program was restarted.
TEST(ModelSessionPoison, AllocationFailureIsAnErrorAndTheSlotStaysUsable) {
  // Unlike the runtime_error in the previous test, bad_alloc does not reach the caller. It is
  // turned into an InvalidInput error, and both kinds of run must succeed afterwards on the same
  // session.
  ModelSession s = open_model("identity_3d.onnx");
  const Array3 input({1, 2, 3});
  EXPECT_EQ(invalid_message(s.run_3d(
                {{"x", input}}, [](ArrayView<const float, 3>) -> int { throw std::bad_alloc(); })),
            "Model 'unknown_model': out of memory while running inference");
  EXPECT_TRUE(s.run({{"x", input}}));
  EXPECT_TRUE(s.run_3d({{"x", input}}, [](ArrayView<const float, 3>) { return 0; }));
}

TEST(ModelSessionPoison, SessionsDoNotShareSlots) {
  // Both sessions come from the same file, so a state shared by model would show up here.
  ModelSession poisoned = open_model("identity_3d.onnx");
  ModelSession other = open_model("identity_3d.onnx");
  const Array3 input({1, 2, 3});
  EXPECT_THROW(
      (void)poisoned.run_3d({{"x", input}}, [](ArrayView<const float, 3>) -> int { throw 1; }),
      int);
  EXPECT_TRUE(other.run({{"x", input}}));
  // A moved session keeps its slot's state; the moved-from one answers an error, not a crash.
  ModelSession moved = std::move(poisoned);
  EXPECT_FALSE(moved.run({{"x", input}}));
  EXPECT_FALSE(poisoned.run({{"x", input}}));  // NOLINT(bugprone-use-after-move): on purpose
  EXPECT_TRUE(poisoned.session_output_names().empty());
}

TEST(ModelSessionConcurrency, ParallelRunsEachGetTheirOwnResult) {
  // The session is const and shared by the four threads without a lock in the test, so run itself
  // has to keep them apart.
  const ModelSession s = open_model("identity.onnx");
  std::vector<std::thread> threads;
  // Each thread writes to its own element, so the counters need no lock. They are read after the
  // joins.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // The start value differs for each thread and round: thread 2 in round 3 counts from 2003
        // to 2130. Threads are 1000 apart and an array has 128 values, so a result handed to the
        // wrong thread cannot match.
        const Array4 input = iota_array<4>({1, 2, 8, 8}, static_cast<float>(t * 1000 + i));
        Result<NamedOutputs> r = s.run({{"x", input}});
        if (!r || r->at(0).second.as<TensorOutput::F32>()->data != input.storage()) ++mismatches[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, (std::vector<int>{0, 0, 0, 0}));
}

// Covers the checks of both conversions: element type, number of axes, then data length against
// the product of the shape. The arrays are built by hand, so no model is needed.
TEST(OutputConversion, Failures) {
  EXPECT_EQ(
      invalid_message(output_to_array4(TensorOutput::I64{{1, 1, 2, 2}, std::vector<int64_t>(4)})),
      "Expected f32 tensor, got i64");
  // This tensor has the wrong type and also one axis instead of two. The type is what gets
  // reported.
  EXPECT_EQ(invalid_message(output_to_array2(TensorOutput::I64{{3}, std::vector<int64_t>(3)})),
            "Expected f32 tensor, got i64");
  EXPECT_EQ(invalid_message(output_to_array4(TensorOutput::F32{{1, 2, 3}, std::vector<float>(6)})),
            "Expected 4D tensor, got 3D with shape [1, 2, 3]");
  EXPECT_EQ(invalid_message(output_to_array2(TensorOutput::F32{{1, 2, 3}, std::vector<float>(6)})),
            "Expected 2D tensor, got 3D with shape [1, 2, 3]");
  // 1 x 1 x 2 x 3 = 6 values are needed, but 5 are given.
  EXPECT_EQ(
      invalid_message(output_to_array4(TensorOutput::F32{{1, 1, 2, 3}, std::vector<float>(5)})),
      "Data length mismatch: expected 6, got 5");
  // 2^32 x 2^32 wraps to 0 and so passes the length check; the array itself must still refuse it.
  Result<Array2> huge =
      output_to_array2(TensorOutput::F32{{uint64_t{1} << 32, uint64_t{1} << 32}, {}});
  ASSERT_FALSE(huge);
  ASSERT_NE(huge.error().as<EngineError::Tensor>(), nullptr) << huge.error().structural();
  EXPECT_EQ(huge.error().display(), "tensor operation");
}

TEST(OutputConversion, TakesTheDataWithoutCopying) {
  std::vector<float> data(2 * 3 * 4 * 5);
  std::iota(data.begin(), data.end(), 0.0f);
  // Noted before the vector is moved away. Finding the same address in the array afterwards proves
  // that the buffer was handed over.
  const float* storage = data.data();
  Result<Array4> r = output_to_array4(TensorOutput::F32{{2, 3, 4, 5}, std::move(data)});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->data(), storage);
  EXPECT_EQ(r->shape(), (Dims<4>{2, 3, 4, 5}));
  // The last element: 1 x 60 + 2 x 20 + 3 x 5 + 4 = 119, which confirms row-major order.
  EXPECT_EQ((*r)(1, 2, 3, 4), 119.0f);

  Result<Array2> r2 = output_to_array2(TensorOutput::F32{{1, 2}, {5.0f, 6.0f}});
  ASSERT_TRUE(r2);
  EXPECT_EQ((*r2)(0, 1), 6.0f);
}

// Tries three libraries in turn within one process: a missing one, one without the runtime's entry
// point, and the real one. The order matters, because the final success shows that the earlier
// failures left nothing behind that blocks a new attempt.
TEST(RuntimeLibrary, LoadFailureIsSessionErrorAndIsRetried) {
  const char* real = std::getenv("ORT_DYLIB_PATH");
  ASSERT_NE(real, nullptr) << "the test environment names the runtime library";
  // Copied into a string because a later setenv may invalidate the pointer returned by getenv.
  const std::string real_path = real;
  vorn_ocr_core::testing::in_fresh_process([&] {
    using vorn_ocr_core::testing::check;
    std::string failures;
    // A model that loads in other tests, so the failures below come from the library.
    const auto model = synthetic_model("identity.onnx");

    setenv("ORT_DYLIB_PATH", "/nonexistent/libonnxruntime.so.1", 1);
    Result<ModelSession> missing = ModelSession::create(model);
    check(failures, !missing && missing.error().as<EngineError::Session>() != nullptr,
          "missing library: not a Session error");
    // check records a failure and goes on, so the error may be read only after making sure there
    // is one.
    if (!missing) {
      const std::string text = missing.error().display();
      check(failures, text.find("'/nonexistent/libonnxruntime.so.1'") != std::string::npos,
            "path not named: " + text);
      check(failures, text.find("cannot open shared object file") != std::string::npos,
            "reason not given: " + text);
    }

    // A library that loads but is no runtime: libdl's own soname is always there.
    setenv("ORT_DYLIB_PATH", "libc.so.6", 1);
    Result<ModelSession> not_ort = ModelSession::create(model);
    check(failures, !not_ort && not_ort.error().as<EngineError::Session>() != nullptr,
          "libc: not a Session error");
    if (!not_ort)
      check(failures, not_ort.error().display().find("has no OrtGetApiBase") != std::string::npos,
            "libc: " + not_ort.error().display());

    // The failures were not remembered: with the real library the next creation succeeds.
    setenv("ORT_DYLIB_PATH", real_path.c_str(), 1);
    Result<ModelSession> found = ModelSession::create(model);
    check(failures, static_cast<bool>(found),
          found ? "" : "real library: " + found.error().structural());
    return failures;
  });
}

TEST(RuntimeLogging, RuntimeMessagesReachTheLogFacade) {
  ModelSession s = open_model("reshape_fail.onnx");
  // Installed after the session is created, so the events come from the run. The failing Reshape
  // makes the runtime report an error, which must arrive here with the ort target and Error level.
  vorn_ocr_core::testing::ScopedLogSink sink;
  const Array4 input({1, 1, 2, 2});
  ASSERT_FALSE(s.run({{"x", input}}));
  bool seen = false;
  for (const auto& e : sink.events())
    if (e.target == "vorn_ocr_core::core::inference::ort" && e.level == log::Level::Error &&
        e.message.find("Reshape") != std::string::npos)
      seen = true;
  EXPECT_TRUE(seen) << "the runtime's error report did not arrive through the custom logger";
}
