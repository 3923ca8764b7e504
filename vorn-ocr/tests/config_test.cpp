/*
 * Checks the task configuration records without loading a model: their validation rules, their
 * defaults, and how the text type selects detection settings. Small helpers build a default
 * record, let a case edit it, and return what validate() says; one loop then compares the message
 * and its conversion to an engine error. The remaining tests cover the batch-size range and two
 * different ways of recognising "seal", a byte comparison for detection and a lower-case
 * comparison elsewhere. Expected texts are written out in full, so a change of wording in the
 * library must be matched here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "vornocr/task_config.h"

using namespace vorn_ocr;
using vorn_ocr_core::ConfigValidationError;
using vorn_ocr_core::EngineError;
using vorn_ocr_core::LimitMode;

namespace {

// Every ordered comparison with NaN is false, so a range check written as "below 0 or above 1"
// would let it through. The threshold cases below require it to be refused.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
// The next float after 1 is the tightest test of the upper limit: 1.0 must pass and this value
// must fail, which a looser value such as 1.5 could not show.
const float kAboveOne = std::nextafter(1.0f, 2.0f);  // 1.0000001

// The check is stored as a callable and runs inside the loop, under the trace that names its case,
// rather than while the table is being built.
struct CheckCase {
  const char* name;
  std::function<std::optional<ConfigValidationError>()> check;
  const char* message;  // nullptr: the record passes
};

// Starts from a default record, which passes validation by itself, so a failure comes from what
// the edit changed. The same pattern serves the next two helpers.
std::optional<ConfigValidationError> det(std::function<void(TextDetectionConfig&)> edit) {
  TextDetectionConfig c;
  edit(c);
  return c.validate();
}
std::optional<ConfigValidationError> rec(std::function<void(TextRecognitionConfig&)> edit) {
  TextRecognitionConfig c;
  edit(c);
  return c.validate();
}
std::optional<ConfigValidationError> ori(std::function<void(OrientationConfig&)> edit) {
  OrientationConfig c;
  edit(c);
  return c.validate();
}
// Takes the whole shape instead of an edit, because the rules under test concern how its three
// numbers go together.
std::optional<ConfigValidationError> uvdoc(ImageShape shape) {
  return UVDocRectifierConfig{shape}.validate();
}

}  // namespace

// Every rule's exact failure text, the boundaries that must pass, and which rule wins when
// several fail (a check must report the first rule in its order only).
TEST(TaskConfigValidation, RulesAndTheirTexts) {
  const std::vector<CheckCase> cases = {
      {"det defaults", [] { return det([](auto&) {}); }, nullptr},
      {"det thresholds 0 and 1",
       [] {
         // Puts one threshold on each end of the range, so a single case shows that both 0 and 1
         // are inclusive.
         return det([](auto& c) {
           c.score_threshold = 0.0f;
           c.box_threshold = 1.0f;
         });
       },
       nullptr},
      {"det score -0.0", [] { return det([](auto& c) { c.score_threshold = -0.0f; }); }, nullptr},
      {"det score above 1", [] { return det([](auto& c) { c.score_threshold = kAboveOne; }); },
       "score_threshold must be between 0 and 1"},
      {"det score NaN", [] { return det([](auto& c) { c.score_threshold = kNaN; }); },
       "score_threshold must be between 0 and 1"},
      {"det score negative", [] { return det([](auto& c) { c.score_threshold = -0.1f; }); },
       "score_threshold must be between 0 and 1"},
      {"det box above 1", [] { return det([](auto& c) { c.box_threshold = 1.5f; }); },
       "box_threshold must be between 0 and 1"},
      {"det box NaN", [] { return det([](auto& c) { c.box_threshold = kNaN; }); },
       "box_threshold must be between 0 and 1"},
      {"det both thresholds bad",
       [] {
         // Both thresholds are out of range, yet the expected text names score_threshold alone:
         // validation stops at its first failing rule.
         return det([](auto& c) {
           c.score_threshold = 2.0f;
           c.box_threshold = 2.0f;
         });
       },
       "score_threshold must be between 0 and 1"},
      {"det unclip 0", [] { return det([](auto& c) { c.unclip_ratio = 0.0f; }); }, nullptr},
      {"det unclip large", [] { return det([](auto& c) { c.unclip_ratio = 100.0f; }); }, nullptr},
      {"det unclip negative", [] { return det([](auto& c) { c.unclip_ratio = -0.5f; }); },
       "unclip_ratio must be at least 0"},
      {"det unclip NaN", [] { return det([](auto& c) { c.unclip_ratio = kNaN; }); }, nullptr},
      {"det max_candidates 0", [] { return det([](auto& c) { c.max_candidates = 0; }); },
       "max_candidates must be at least 1"},
      {"det unclip before candidates",
       [] {
         // With both fields broken, unclip_ratio is reported, which fixes its place ahead of
         // max_candidates.
         return det([](auto& c) {
           c.unclip_ratio = -1.0f;
           c.max_candidates = 0;
         });
       },
       "unclip_ratio must be at least 0"},
      {"det limits unchecked",
       [] {
         // Zero limits pass because validate() does not look at these fields. Code that uses the
         // limits cannot take a passed validation as proof that they are above zero.
         return det([](auto& c) {
           c.limit_side = 0;
           c.max_side_limit = 0;
         });
       },
       nullptr},

      {"rec defaults", [] { return rec([](auto&) {}); }, nullptr},
      {"rec score 1", [] { return rec([](auto& c) { c.score_threshold = 1.0f; }); }, nullptr},
      {"rec score 1.5", [] { return rec([](auto& c) { c.score_threshold = 1.5f; }); },
       "score_threshold must be between 0 and 1"},
      {"rec score NaN", [] { return rec([](auto& c) { c.score_threshold = kNaN; }); },
       "score_threshold must be between 0 and 1"},
      {"rec max_text_length 0", [] { return rec([](auto& c) { c.max_text_length = 0; }); },
       "max_text_length must be at least 1"},
      {"rec score before length",
       [] {
         // Recognition follows the same order as detection: the threshold is judged before the
         // count.
         return rec([](auto& c) {
           c.score_threshold = -1.0f;
           c.max_text_length = 0;
         });
       },
       "score_threshold must be between 0 and 1"},

      {"ori defaults", [] { return ori([](auto&) {}); }, nullptr},
      {"ori score 0 topk 1",
       [] {
         return ori([](auto& c) {
           c.score_threshold = 0.0f;
           c.topk = 1;
         });
       },
       nullptr},
      {"ori score above 1", [] { return ori([](auto& c) { c.score_threshold = kAboveOne; }); },
       "score_threshold must be between 0 and 1"},
      {"ori topk 0", [] { return ori([](auto& c) { c.topk = 0; }); }, "topk must be at least 1"},
      {"ori score before topk",
       [] {
         // Uses NaN as the failing threshold, so the case also shows that NaN takes part in the
         // ordering like any other bad value.
         return ori([](auto& c) {
           c.score_threshold = kNaN;
           c.topk = 0;
         });
       },
       "score_threshold must be between 0 and 1"},

      {"uvdoc 3,0,0",
       [] {
         // Height and width both zero is a valid state, and it is what a default
         // UVDocRectifierConfig holds. The mixed shapes below, with one of them zero, are refused.
         return uvdoc({3, 0, 0});
       },
       nullptr},
      {"uvdoc 3,512,512",
       [] {
         return uvdoc({3, 512, 512});
       },
       nullptr},
      {"uvdoc 3,512,0",
       [] {
         return uvdoc({3, 512, 0});
       },
       "rec_image_shape height and width must both be set or both be zero"},
      {"uvdoc 3,0,512",
       [] {
         return uvdoc({3, 0, 512});
       },
       "rec_image_shape height and width must both be set or both be zero"},
      {"uvdoc 0,0,0",
       [] {
         return uvdoc({0, 0, 0});
       },
       "rec_image_shape channels must be greater than 0"},
      {"uvdoc 0,512,0",
       [] {
         // Breaks two rules at once, no channels and a height without a width. The channel rule is
         // the one reported, so it comes first.
         return uvdoc({0, 512, 0});
       },
       "rec_image_shape channels must be greater than 0"},
  };

  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const auto err = tc.check();
    if (tc.message == nullptr) {
      // The streamed text is evaluated only if the expectation fails, so err is dereferenced only
      // when it holds a value.
      EXPECT_FALSE(err.has_value()) << err->display();
      continue;
    }
    // A failed assertion leaves the whole test, so later cases do not run. The trace set above
    // names the case that stopped it.
    ASSERT_TRUE(err.has_value());
    const auto* invalid = std::get_if<ConfigValidationError::InvalidConfig>(&err->value());
    ASSERT_NE(invalid, nullptr);
    EXPECT_EQ(invalid->message, tc.message);
    // The stored message is the bare rule; display() puts "invalid configuration: " in front. Both
    // are checked because the engine error below carries the longer form.
    EXPECT_EQ(err->display(), std::string("invalid configuration: ") + tc.message);
    // The adapter builders report it as ConfigError carrying that display text.
    const EngineError engine = err->to_engine_error();
    const auto* config_error = engine.as<EngineError::ConfigError>();
    ASSERT_NE(config_error, nullptr);
    EXPECT_EQ(config_error->message, std::string("invalid configuration: ") + tc.message);
  }
}

// 4096 is the largest accepted size and 0 is refused; the error names the field and writes
// the value as decimal digits.
TEST(TaskConfigValidation, BatchSize) {
  struct Case {
    const char* field;
    size_t value;
    const char* got;  // nullptr: passes
  };
  // The values sit on both sides of each limit: 1 and 4096 pass, 0 and 4097 fail. The last row is
  // 2^64 - 1, the largest value of a 64-bit size_t, and checks that the number is written unsigned
  // and in full.
  const Case cases[] = {
      {"image_batch_size", 1, nullptr},
      {"image_batch_size", 4096, nullptr},
      {"region_batch_size", 64, nullptr},
      {"image_batch_size", 0, "0"},
      {"image_batch_size", 4097, "4097"},
      {"region_batch_size", 5000, "5000"},
      {"region_batch_size", std::numeric_limits<size_t>::max(), "18446744073709551615"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.field) + " " + std::to_string(tc.value));
    const auto r = validate_batch_size(tc.field, tc.value);
    if (tc.got == nullptr) {
      EXPECT_TRUE(r.ok());
      continue;
    }
    ASSERT_FALSE(r.ok());
    const auto* invalid = r.error().as<EngineError::InvalidInput>();
    ASSERT_NE(invalid, nullptr);
    // The field name is passed through as given, so the same check reports for both batch sizes.
    EXPECT_EQ(invalid->message, std::string("Validation failed in VORNOCRBuilder: field '") +
                                    tc.field + "' expected 1..=4096, but got '" + tc.got + "'");
  }
}

// The detection defaults compare the text type byte for byte: only exactly "seal" and "table"
// change them, and "table" changes box_threshold alone.
TEST(TaskConfigDefaults, DetectionByTextType) {
  // Sets all seven fields by hand, so the expected record depends neither on for_text_type nor on
  // the record's own defaults. The unclip ratio of 2.0, for example, is not the plain default of
  // 1.5.
  TextDetectionConfig general;
  general.limit_side = 960;
  general.limit_mode = LimitMode::Max;
  general.max_side_limit = 4000;
  general.max_candidates = 1000;
  general.score_threshold = 0.3f;
  general.box_threshold = 0.6f;
  general.unclip_ratio = 2.0f;

  // Copying the general record and changing one field states the rule directly: any other
  // difference for "table" fails the comparison.
  TextDetectionConfig table = general;
  table.box_threshold = 0.4f;

  // Seal differs in four fields: limit_side 736, limit_mode Min, score_threshold 0.2 and
  // unclip_ratio 0.5. The other three match the general record.
  TextDetectionConfig seal;
  seal.limit_side = 736;
  seal.limit_mode = LimitMode::Min;
  seal.max_side_limit = 4000;
  seal.max_candidates = 1000;
  seal.score_threshold = 0.2f;
  seal.box_threshold = 0.6f;
  seal.unclip_ratio = 0.5f;

  struct Case {
    TextType text_type;
    const TextDetectionConfig* expected;
  };
  // "Seal", "SEAL" and "seal " with a trailing space all fall back to the general record, as do
  // unknown, empty and unset types.
  const Case cases[] = {
      {std::nullopt, &general}, {"general", &general}, {"", &general},      {"seal", &seal},
      {"Seal", &general},       {"SEAL", &general},    {"seal ", &general}, {"table", &table},
      {"Table", &general},      {"other", &general},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.text_type.value_or("<unset>"));
    EXPECT_EQ(TextDetectionConfig::for_text_type(tc.text_type), *tc.expected);
    // A set of defaults that failed its own validation would make an untouched configuration
    // unusable, so each one is validated as well.
    EXPECT_FALSE(TextDetectionConfig::for_text_type(tc.text_type).validate().has_value());
  }
}

// The records' own defaults are the adapter builders' starting values and the stages' values.
TEST(TaskConfigDefaults, RecordDefaults) {
  // The three limits stay unset in a plain record; the effective_ functions tested below fill them
  // in when they are needed.
  const TextDetectionConfig det;
  EXPECT_FALSE(det.limit_side.has_value());
  EXPECT_FALSE(det.limit_mode.has_value());
  EXPECT_FALSE(det.max_side_limit.has_value());
  EXPECT_EQ(det.max_candidates, 1000u);
  EXPECT_EQ(det.score_threshold, 0.3f);
  EXPECT_EQ(det.box_threshold, 0.6f);
  EXPECT_EQ(det.unclip_ratio, 1.5f);

  // The extra parentheses are required: the preprocessor does not treat braces as grouping, so the
  // comma inside them would otherwise split the macro's arguments.
  EXPECT_EQ(TextRecognitionConfig{}, (TextRecognitionConfig{25, 0.0f}));
  EXPECT_EQ(OrientationConfig::document_orientation(), (OrientationConfig{4, 0.5f}));
  EXPECT_EQ(OrientationConfig::text_line_orientation(), (OrientationConfig{2, 0.5f}));
  EXPECT_EQ(UVDocRectifierConfig{}.rec_image_shape, (ImageShape{3, 0, 0}));
}

// The lower-case test must use the whole text's Unicode lower-case form and then compare
// bytes; a near miss (extra space, look-alike letters) must not count as "seal".
TEST(TextType, LowerCaseSealTest) {
  struct Case {
    TextType text_type;
    bool seal;
  };
  // The long s literal is split in two because a hex escape takes in every hex digit that follows,
  // and "e" and "a" are hex digits. The last row passes a length of 5 so that the NUL stays part
  // of the string; without it the text would end at "seal" and match.
  const Case cases[] = {
      {std::nullopt, false},
      {"", false},
      {"seal", true},
      {"Seal", true},
      {"SEAL", true},
      {"sEaL", true},
      {"seal ", false},
      {"seals", false},
      {"\xC5\xBF"
       "eal",
       false},  // U+017F long s is already lower case
      {"\xEF\xBC\xB3\xEF\xBC\xA5\xEF\xBC\xA1\xEF\xBC\xAC",
       false},              // full-width SEAL lower-cases to full-width
      {"SEAL\xFF", false},  // invalid UTF-8 tail
      {std::string("seal\0", 5), false},
  };
  for (const auto& tc : cases) {
    // An unset type is shown as "<unset>", which keeps it apart from the empty string in the
    // failure output.
    SCOPED_TRACE(tc.text_type.value_or("<unset>"));
    EXPECT_EQ(text_type_is_seal_lowercase(tc.text_type), tc.seal);
  }
}

// The detection adapter's fallbacks for unset limits use the byte test, so a text type that is
// "seal" only after lower-casing gets the general limits; set values are never replaced.
TEST(TextType, DetectionFallbacks) {
  const TextDetectionConfig unset;
  EXPECT_EQ(effective_limit_side(unset, "seal"), 736u);
  EXPECT_EQ(effective_limit_mode(unset, "seal"), LimitMode::Min);
  // The lower-case test above accepts "Seal", but here it gets 960 and Max. Swapping one test for
  // the other would change the detection size for such input.
  EXPECT_EQ(effective_limit_side(unset, "Seal"), 960u);
  EXPECT_EQ(effective_limit_mode(unset, "Seal"), LimitMode::Max);
  EXPECT_EQ(effective_limit_side(unset, std::nullopt), 960u);
  EXPECT_EQ(effective_limit_mode(unset, std::nullopt), LimitMode::Max);
  // The largest side does not depend on the text type, so this function takes just the record.
  EXPECT_EQ(effective_max_side_limit(unset), 4000u);

  // 1280, Long and 2000 match none of the fallbacks, so the results can only have come from the
  // record, even with the type "seal".
  TextDetectionConfig set;
  set.limit_side = 1280;
  set.limit_mode = LimitMode::Long;
  set.max_side_limit = 2000;
  EXPECT_EQ(effective_limit_side(set, "seal"), 1280u);
  EXPECT_EQ(effective_limit_mode(set, "seal"), LimitMode::Long);
  EXPECT_EQ(effective_max_side_limit(set), 2000u);
}
