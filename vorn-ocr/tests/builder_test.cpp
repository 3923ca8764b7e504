#include <gtest/gtest.h>

#include <fstream>

#include "support/paths.h"
#include "vornocr/builder.h"

using namespace vorn_ocr;
namespace fs = std::filesystem;

namespace {

fs::path write_temp(const std::string& name, const std::string& bytes) {
  const fs::path p = fs::temp_directory_path() / ("vorn_builder_test_" + name);
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

std::string build_error(VORNOCRBuilder builder) {
  auto r = std::move(builder).build();
  return r ? std::string("built") : r.error().display();
}

const fs::path kMissing = "/nonexistent/vorn/model.onnx";

}  // namespace

TEST(DictionaryLines, SplitsAsTheDictionaryFileIsRead) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"a\nb\nc", {"a", "b", "c"}},
      {"a\nb\n", {"a", "b"}},               // a final LF gives no empty last line
      {"a\r\nb\r\n", {"a", "b"}},           // CR LF reads as LF
      {"a\n\nb", {"a", "", "b"}},           // empty lines between LFs are kept
      {"a\rb\n", {"a\rb"}},                 // a lone CR stays in its line
      {"\xEF\xBB\xBFx\ny", {"\xEF\xBB\xBFx", "y"}},  // the byte-order mark is not removed
      {"\n", {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(dictionary_lines(c.text), c.lines) << "text: " << c.text;
}

TEST(VORNOCRBuilder, BatchSizesAreCheckedBeforeAnyFileIsOpened) {
  // The dictionary does not exist: a batch-size error must still be the one reported.
  EXPECT_EQ(build_error(std::move(VORNOCRBuilder(kMissing, kMissing, kMissing).image_batch_size(0))),
            "invalid input: Validation failed in VORNOCRBuilder: field 'image_batch_size' expected 1..=4096, but "
            "got '0'");
  EXPECT_EQ(build_error(std::move(VORNOCRBuilder(kMissing, kMissing, kMissing).region_batch_size(4097))),
            "invalid input: Validation failed in VORNOCRBuilder: field 'region_batch_size' expected 1..=4096, but "
            "got '4097'");
  // Both invalid: only the image batch size is reported.
  EXPECT_EQ(build_error(std::move(VORNOCRBuilder(kMissing, kMissing, kMissing).image_batch_size(5000).region_batch_size(0))),
            "invalid input: Validation failed in VORNOCRBuilder: field 'image_batch_size' expected 1..=4096, but "
            "got '5000'");
}

TEST(VORNOCRBuilder, DictionaryFailuresNameThePathAndTheCause) {
  EXPECT_EQ(build_error(VORNOCRBuilder(kMissing, kMissing, "/nonexistent/dict.txt")),
            "invalid input: Failed to read character dictionary from '/nonexistent/dict.txt': No such file or "
            "directory (os error 2)");
  const fs::path bad = write_temp("bad_utf8.txt", "a\n\xff\xfe\n");
  EXPECT_EQ(build_error(VORNOCRBuilder(kMissing, kMissing, bad)),
            "invalid input: Failed to read character dictionary from '" + bad.string() +
                "': stream did not contain valid UTF-8");
}

TEST(VORNOCRBuilder, MissingDetectionModelGivesModelLoadWithSuggestion) {
  const fs::path dict = write_temp("dict.txt", "a\nb\n");
  auto r = VORNOCRBuilder(kMissing, kMissing, dict).build();
  ASSERT_FALSE(r);
  const auto* load = r.error().as<vorn_ocr_core::EngineError::ModelLoad>();
  ASSERT_NE(load, nullptr) << r.error().structural();
  EXPECT_EQ(r.error().display(),
            "model load failed for '" + kMissing.string() +
                "': failed to create ONNX session; suggested fix: verify model path and compatibility with "
                "selected execution providers");
}

TEST(VORNOCRBuilder, InvalidDetectionConfigIsReportedBeforeTheModelIsOpened) {
  const fs::path dict = write_temp("dict2.txt", "a\n");
  TextDetectionConfig det = TextDetectionConfig::for_text_type(std::nullopt);
  det.box_threshold = 1.5f;
  EXPECT_EQ(build_error(std::move(VORNOCRBuilder(kMissing, kMissing, dict).detection_config(det))),
            "configuration: invalid configuration: box_threshold must be between 0 and 1");
}
