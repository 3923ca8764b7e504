/*
 * Runs the detector model c0.bin on zero-filled images: sides divisible by 32 give a one-channel
 * map of the input's size, while other sides make the run fail without harming the session.
 */
#include <gtest/gtest.h>

#include "core/inference/model_session.h"
#include "support/paths.h"

using namespace vorn_ocr_core;

TEST(DetectorSession, LoadsAndRunsOnTheStandardDetector) {
  Result<ModelSession> s = ModelSession::create(vorn_ocr_core::testing::standard_model("c0.bin"));
  ASSERT_TRUE(s) << s.error().structural();
  const Array4 input = Array4::zeros({1, 3, 64, 96});
  Result<NamedOutputs> r = s->run({{s->input_name(), input}});
  ASSERT_TRUE(r) << r.error().structural();
  ASSERT_EQ(r->size(), 1u);
  Result<Array4> map = output_to_array4(std::move(r->front().second));
  ASSERT_TRUE(map) << map.error().structural();
  EXPECT_EQ(map->shape(), (Dims<4>{1, 1, 64, 96}));
  // A probability map: every value in [0, 1].
  for (float v : map->storage()) {
    ASSERT_GE(v, 0.0f);
    ASSERT_LE(v, 1.0f);
  }
}

TEST(DetectorSession, SideNotAMultipleOf32FailsInsideTheRun) {
  Result<ModelSession> s = ModelSession::create(vorn_ocr_core::testing::standard_model("c0.bin"));
  ASSERT_TRUE(s) << s.error().structural();
  // 50 and 70 leave remainders of 18 and 6 when divided by 32.
  const Array4 input = Array4::zeros({1, 3, 50, 70});
  Result<NamedOutputs> r = s->run({{"x", input}});
  ASSERT_FALSE(r);
  // The kind is ModelInference, not InvalidInput: the shape passes the input checks and fails in
  // the model.
  const auto* mi = r.error().as<EngineError::ModelInference>();
  ASSERT_NE(mi, nullptr) << r.error().structural();
  EXPECT_EQ(mi->input_shape, (Shape{1, 3, 50, 70}));
  // The session stays usable after a failed run.
  const Array4 good = Array4::zeros({1, 3, 32, 32});
  EXPECT_TRUE(s->run({{"x", good}}));
}
