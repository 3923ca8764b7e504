/*
 * Pins the exact JSON text built for recognition results, including key order and number form. The
 * checks climb from single floats and strings to a line and then a whole payload, since each level
 * is built into the next. A final parse confirms that the nested text is valid JSON.
 */
#include "recognition/payloads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace velmora {
namespace {

TEST(PayloadJsonTest, FloatForms) {
  const float inf = std::numeric_limits<float>::infinity();
  // JSON has no notation for NaN or infinity, so these become null.
  const std::pair<float, const char*> cases[] = {
      {0.1f, "0.1"},  // not the digits of its 64-bit widening
      {300.0f, "300"},
      {-2.5f, "-2.5"},
      {1.0f / 3.0f, "0.33333334"},
      {16777216.0f, "16777216"},
      {1e-7f, "1e-07"},
      {std::nanf(""), "null"},
      {inf, "null"},
      {-inf, "null"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(json_float(value), text) << value;
  // Whatever form is chosen reads back as the same 32-bit value.
  for (float v : {0.1f, 123.456f, 3.4028235e38f, 1.17549435e-38f, 7.0e-45f}) {
    // The largest float, the smallest normal one and a subnormal are included because too few
    // digits would change them.
    EXPECT_EQ(std::strtof(json_float(v).c_str(), nullptr), v) << json_float(v);
  }
}

TEST(PayloadJsonTest, StringEscapes) {
  const std::pair<std::string, const char*> cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"\x7f/", "\"\x7f/\""},
      {"识别\n文字", "\"识别\\n文字\""},  // Chinese stays as it is
      {"bad \xff byte", "\"bad \xef\xbf\xbd byte\""},
      {"cut \xe4\xbd end", "\"cut \xef\xbf\xbd end\""},  // a cut character is one U+FFFD
  };
  for (const auto& [text, json] : cases) EXPECT_EQ(json_string(text), json);
}

TEST(PayloadJsonTest, LineKeysInOrderAndAbsentConfidenceAsNull) {
  OcrLine line{"Hello", std::nullopt, 1.5f, 2.0f, 100.25f, 16.0f};
  EXPECT_EQ(to_json(line),
            "{\"x\":1.5,\"y\":2,\"width\":100.25,\"height\":16,\"text\":\"Hello\","
            "\"confidence\":null}");
  line.confidence = 0.9f;
  EXPECT_EQ(to_json(line),
            "{\"x\":1.5,\"y\":2,\"width\":100.25,\"height\":16,\"text\":\"Hello\","
            "\"confidence\":0.9}");
  // A NaN confidence reads the same as an absent one.
  line.confidence = std::nanf("");
  line.x = std::numeric_limits<float>::infinity();
  EXPECT_EQ(to_json(line),
            "{\"x\":null,\"y\":2,\"width\":100.25,\"height\":16,\"text\":\"Hello\","
            "\"confidence\":null}");
}

TEST(PayloadJsonTest, ResultPayload) {
  OcrResultPayload empty{"", {}, -10, 20, 300, 40};
  EXPECT_EQ(to_json(empty),
            "{\"x\":-10,\"y\":20,\"width\":300,\"height\":40,\"text\":\"\",\"boxes\":[]}");
  // These are the limits of a signed 32-bit integer; the lower one is written as a subtraction
  // because 2147483648 does not fit an int.
  OcrResultPayload two{"a\nb",     {{"a", 0.5f, 0, 0, 1, 1}, {"b", std::nullopt, 0, 10, 2, 1}},
                       2147483647, -2147483647 - 1,
                       0,          0};
  EXPECT_EQ(
      to_json(two),
      "{\"x\":2147483647,\"y\":-2147483648,\"width\":0,\"height\":0,\"text\":\"a\\nb\","
      "\"boxes\":[{\"x\":0,\"y\":0,\"width\":1,\"height\":1,\"text\":\"a\",\"confidence\":0.5},"
      "{\"x\":0,\"y\":10,\"width\":2,\"height\":1,\"text\":\"b\",\"confidence\":null}]}");
  // The result is valid JSON a page can parse.
  auto parsed = nlohmann::json::parse(to_json(two));
  EXPECT_EQ(parsed["boxes"][1]["text"], "b");
}

}  // namespace
}  // namespace velmora
