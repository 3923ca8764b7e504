/*
 * Runs the pipeline builder against missing, malformed and synthetic files and compares the
 * resulting error texts or the stages it built. Most failure tests rely on order: batch sizes are
 * checked first, then the dictionary is read, then the stages load one after another, so the path
 * or field in the message shows how far build() got. Small dictionaries come from write_temp, and
 * build_error turns a build into one comparable string. The tests of successful builds look inside
 * the result through pipeline_stages to see which settings arrived. No test here runs a model on
 * an image.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "support/paths.h"
#include "vornocr/builder.h"
#include "vornocr/builder_steps.h"
#include "vornocr/pipeline_stages.h"

using namespace vorn_ocr;
namespace fs = std::filesystem;

namespace {

// The "builder_" prefix sets these files apart from other temporary files written through the same
// helper. Each test also passes a name of its own, so no test here overwrites another one's
// dictionary.
fs::path write_temp(const std::string& name, const std::string& bytes) {
  return vorn_ocr_core::testing::write_temp_file("builder_" + name, bytes);
}

// Takes the builder by value because build() is called on an rvalue and uses it up. A build that
// succeeds gives "built", so a test expecting an error fails with a readable difference instead of
// reading an error that is not there.
std::string build_error(VORNOCRBuilder builder) {
  auto r = std::move(builder).build();
  return r ? std::string("built") : r.error().display();
}

// Serves as model path and as dictionary path. Nothing may exist here: the tests depend on the
// load failing and on this path turning up in the message.
const fs::path kMissing = "/nonexistent/vorn/model.onnx";

}  // namespace

// The pair to keep apart is empty text, which gives no lines, and a single LF, which gives one
// empty line. Line positions become character positions in the recognition table, so a dropped or
// added empty line would shift the entries after it.
TEST(DictionaryLines, SplitsAsTheDictionaryFileIsRead) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"a\nb\nc", {"a", "b", "c"}},
      {"a\nb\n", {"a", "b"}},                        // a final LF gives no empty last line
      {"a\r\nb\r\n", {"a", "b"}},                    // CR LF reads as LF
      {"a\n\nb", {"a", "", "b"}},                    // empty lines between LFs are kept
      {"a\rb\n", {"a\rb"}},                          // a lone CR stays in its line
      {"\xEF\xBB\xBFx\ny", {"\xEF\xBB\xBFx", "y"}},  // the byte-order mark is not removed
      {"\n", {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(dictionary_lines(c.text), c.lines) << "text: " << c.text;
}

TEST(VORNOCRBuilder, BatchSizesAreCheckedBeforeAnyFileIsOpened) {
  // The dictionary does not exist: a batch-size error must still be the one reported.
  EXPECT_EQ(
      build_error(std::move(VORNOCRBuilder(kMissing, kMissing, kMissing).image_batch_size(0))),
      "invalid input: Validation failed in VORNOCRBuilder: field 'image_batch_size' expected "
      "1..=4096, but "
      "got '0'");
  // 4097 is the first value above the accepted range, as 0 in the case before is the first below
  // it. Together the two cases show that both fields share the range but report their own name.
  EXPECT_EQ(
      build_error(std::move(VORNOCRBuilder(kMissing, kMissing, kMissing).region_batch_size(4097))),
      "invalid input: Validation failed in VORNOCRBuilder: field 'region_batch_size' expected "
      "1..=4096, but "
      "got '4097'");
  // Both invalid: only the image batch size is reported.
  EXPECT_EQ(build_error(std::move(VORNOCRBuilder(kMissing, kMissing, kMissing)
                                      .image_batch_size(5000)
                                      .region_batch_size(0))),
            "invalid input: Validation failed in VORNOCRBuilder: field 'image_batch_size' expected "
            "1..=4096, but "
            "got '5000'");
}

// Covers two causes behind one message prefix: a file that cannot be opened, and one that opens
// but holds bytes that are not UTF-8.
TEST(VORNOCRBuilder, DictionaryFailuresNameThePathAndTheCause) {
  EXPECT_EQ(build_error(VORNOCRBuilder(kMissing, kMissing, "/nonexistent/dict.txt")),
            "invalid input: Failed to read character dictionary from '/nonexistent/dict.txt': No "
            "such file or "
            "directory (os error 2)");
  // The first line is valid and the second holds 0xFF 0xFE, bytes that cannot occur in UTF-8. One
  // bad line is enough to refuse the whole dictionary.
  const fs::path bad = write_temp("bad_utf8.txt", "a\n\xff\xfe\n");
  EXPECT_EQ(build_error(VORNOCRBuilder(kMissing, kMissing, bad)),
            "invalid input: Failed to read character dictionary from '" + bad.string() +
                "': stream did not contain valid UTF-8");
}

TEST(VORNOCRBuilder, MissingDetectionModelGivesModelLoadWithSuggestion) {
  // The dictionary must be readable here, or its error would be reported before any model is
  // tried.
  const fs::path dict = write_temp("dict.txt", "a\nb\n");
  auto r = VORNOCRBuilder(kMissing, kMissing, dict).build();
  ASSERT_FALSE(r);
  // as<> gives null when the error holds another alternative, so the assertion after it checks the
  // kind of error before the text is compared.
  const auto* load = r.error().as<vorn_ocr_core::EngineError::ModelLoad>();
  ASSERT_NE(load, nullptr) << r.error().structural();
  EXPECT_EQ(r.error().display(), "model load failed for '" + kMissing.string() +
                                     "': failed to create ONNX session; suggested fix: verify "
                                     "model path and compatibility with "
                                     "selected execution providers");
}

TEST(VORNOCRBuilder, InvalidDetectionConfigIsReportedBeforeTheModelIsOpened) {
  const fs::path dict = write_temp("dict2.txt", "a\n");
  // Starting from the general defaults, which pass validation, leaves box_threshold as the single
  // broken rule. The model path is missing too, so the expected text also proves that the
  // configuration is checked before the file is opened.
  TextDetectionConfig det = TextDetectionConfig::for_text_type(std::nullopt);
  det.box_threshold = 1.5f;
  EXPECT_EQ(build_error(std::move(VORNOCRBuilder(kMissing, kMissing, dict).detection_config(det))),
            "configuration: invalid configuration: box_threshold must be between 0 and 1");
}

TEST(VORNOCRBuilder, EachOptionReportsItsOwnFailure) {
  const fs::path dict = write_temp("dict3.txt", "a\n");
  const fs::path classifier = vorn_ocr_core::testing::synthetic_model("colour_classifier_4.onnx");
  // Gives each case a fresh builder with missing models and a readable dictionary. Without further
  // options such a builder fails at the detection model.
  auto base = [&] { return VORNOCRBuilder(kMissing, kMissing, dict); };
  // Takes the edit as a generic callable and applies it to the general defaults, so each case
  // states just the one field it breaks.
  auto det = [](auto change) {
    TextDetectionConfig c = TextDetectionConfig::for_text_type(std::nullopt);
    change(c);
    return c;
  };
  auto rec = [](size_t max_len, float threshold) {
    TextRecognitionConfig c;
    c.max_text_length = max_len;
    c.score_threshold = threshold;
    return c;
  };
  // Expected whenever kMissing is the first model to fail. It does not name the stage, so the
  // cases below use a different path where the order of two stages has to show.
  const std::string missing_load =
      "model load failed for '/nonexistent/vorn/model.onnx': failed to create ONNX "
      "session; suggested fix: verify model path and compatibility with selected "
      "execution providers";
  struct Case {
    std::string name;
    VORNOCRBuilder builder;
    std::string error;
  };
  std::vector<Case> cases;
  // The setter is called on the temporary from base(), which lives until the end of the full
  // expression, so its result can still be moved into the case.
  cases.push_back(
      {"score threshold",
       std::move(base().detection_config(det([](auto& c) { c.score_threshold = -0.1f; }))),
       "configuration: invalid configuration: score_threshold must be between 0 and 1"});
  cases.push_back({"unclip ratio",
                   std::move(base().detection_config(det([](auto& c) { c.unclip_ratio = -0.5f; }))),
                   "configuration: invalid configuration: unclip_ratio must be at least 0"});
  cases.push_back({"max candidates",
                   std::move(base().detection_config(det([](auto& c) { c.max_candidates = 0; }))),
                   "configuration: invalid configuration: max_candidates must be at least 1"});
  // Recognition settings are checked by the recognition adapter, after the detection model
  // loaded; with a missing detection model that one is reported first.
  cases.push_back({"recognition after detection",
                   std::move(base().recognition_config(rec(25, 1.5f))), missing_load});
  // The stages load in order: rectifier, document orientation, detection, text line, recognition.
  cases.push_back(
      {"rectifier first",
       std::move(base().rectification_model_path(kMissing).document_orientation_model_path(
           "/nonexistent/doc.onnx")),
       missing_load});
  // Both the document model and the detection model are missing, but under different paths. Seeing
  // doc.onnx in the text proves that document orientation was tried first.
  cases.push_back({"document orientation before detection",
                   std::move(base().document_orientation_model_path("/nonexistent/doc.onnx")),
                   "model load failed for '/nonexistent/doc.onnx': failed to create ONNX session; "
                   "suggested fix: "
                   "verify model path and compatibility with selected execution providers"});
  // The classifier file loads, so the build goes on to detection and fails there. This shows that
  // a good optional stage does not hide a later failure.
  cases.push_back({"detection after a good document model",
                   std::move(base().document_orientation_model_path(classifier)), missing_load});
  // The loop variable is a non-const reference so that the builder can be moved out of the case.
  // The error and name are separate members and stay readable afterwards.
  for (auto& c : cases) EXPECT_EQ(build_error(std::move(c.builder)), c.error) << c.name;
}

TEST(VORNOCRBuilder, DictionaryPathIsShownWithReplacementCharacters) {
  // A path that is not UTF-8 must not leak raw bytes into the error text.
  const fs::path odd = fs::path("/nonexistent") / std::string("dict\xff.txt");
  // The single byte 0xFF becomes one U+FFFD, written in UTF-8 as EF BF BD, while the rest of the
  // path is unchanged.
  EXPECT_EQ(build_error(VORNOCRBuilder(kMissing, kMissing, odd)),
            "invalid input: Failed to read character dictionary from "
            "'/nonexistent/dict\xEF\xBF\xBD.txt': No such "
            "file or directory (os error 2)");
  // A directory opens but cannot be read.
  const fs::path dir = fs::temp_directory_path();
  EXPECT_EQ(build_error(VORNOCRBuilder(kMissing, kMissing, dir)),
            "invalid input: Failed to read character dictionary from '" + dir.string() +
                "': Is a directory (os error 21)");
}

TEST(VORNOCRBuilder, PlainBuildHasTheGeneralDefaultsAndNoOptionalStages) {
  // The synthetic model loads for both tasks; building runs neither.
  const fs::path model = vorn_ocr_core::testing::synthetic_model("identity.onnx");
  const fs::path dict = write_temp("dict_defaults.txt", "a\r\nb\r\n");
  auto built = VORNOCRBuilder(model, model, dict).build();
  ASSERT_TRUE(built) << built.error().structural();
  // Stages and settings are read from the built pipeline rather than from the builder, so a value
  // lost on the way would show.
  const PipelineStages& p = pipeline_stages(*built);
  EXPECT_FALSE(p.rectifier_adapter);
  EXPECT_FALSE(p.document_orientation_adapter);
  EXPECT_FALSE(p.line_orientation_adapter);
  EXPECT_FALSE(p.image_batch_size);
  EXPECT_FALSE(p.region_batch_size);
  EXPECT_FALSE(p.text_type);
  EXPECT_FALSE(p.return_word_box);

  // The expected value comes from for_text_type, not from a default-constructed record: the two
  // differ, for instance in unclip_ratio (2.0 against 1.5) and in the limits, which the plain
  // record leaves unset.
  EXPECT_EQ(p.detection_adapter.config(), TextDetectionConfig::for_text_type(std::nullopt));
  // The limits are checked again on the model's resize step, because holding them in the adapter's
  // configuration does not prove that they reached preprocessing.
  const auto& resize = p.detection_adapter.model().resize;
  EXPECT_EQ(resize.limit_side, std::optional<uint32_t>(960));
  EXPECT_EQ(resize.limit_mode,
            std::optional<vorn_ocr_core::LimitMode>(vorn_ocr_core::LimitMode::Max));
  EXPECT_EQ(resize.max_side_limit, 4000u);

  // With no recognition configuration given, these match the defaults of TextRecognitionConfig, 25
  // and 0.0.
  EXPECT_EQ(p.recognition_adapter.config().max_text_length, 25u);
  EXPECT_EQ(p.recognition_adapter.config().score_threshold, 0.0f);
  EXPECT_FALSE(p.recognition_adapter.return_word_box());
  EXPECT_EQ(p.recognition_adapter.model().rec_image_shape, (std::array<size_t, 3>{3, 48, 320}));
  // CR LF lines read as LF lines: blank, 'a', 'b', then the appended space.
  EXPECT_EQ(p.recognition_adapter.model().char_table.characters,
            (std::vector<char32_t>{0, U'a', U'b', U' '}));
}

namespace {

// Which way a stage's session was made shows in its load failure's suggested fix: a session
// configuration goes through the configured constructor, whose suggestion differs.
std::string load_failure(const fs::path& path, const std::string& fix) {
  return "model load failed for '" + path.string() +
         "': failed to create ONNX session; suggested fix: " + fix;
}

}  // namespace

// Guards the builder's session configuration: it must reach all five model builders, each in
// turn. Every case loads the stages before one from good models and gives that one a missing
// file, so the failure comes from the stage under test.
TEST(VORNOCRBuilder, SessionConfigReachesEveryModel) {
  using vorn_ocr_core::testing::synthetic_model;
  // Has to be readable, since the dictionary is read before any of the stages under test.
  const fs::path dict = write_temp("dict_session.txt", "a\n");
  const fs::path rectifier = synthetic_model("uvdoc_identity.onnx");
  const fs::path classifier = synthetic_model("colour_classifier_4.onnx");
  const fs::path detector = synthetic_model("det_bright.onnx");
  // Setting a single field is enough: the test looks at which constructor ran, not at the thread
  // count.
  vorn_ocr_core::SessionConfig session;
  session.intra_threads = 1;
  const std::string configured = "check device/EP configuration and model file";
  const std::string plain = "verify model path and compatibility with selected execution providers";
  struct Case {
    const char* stage;
    // An empty path leaves that optional stage out. Recognition has no field here; the loop
    // derives its path from the stage name.
    fs::path rectifier, document, detection, line;
  };
  // Each row puts kMissing one stage later than the row before. The recognition row has good files
  // in all four fields, and its missing file is supplied when the builder is made.
  const Case cases[] = {
      {"rectifier", kMissing, {}, detector, {}},
      {"document orientation", rectifier, kMissing, detector, {}},
      {"detection", rectifier, classifier, kMissing, {}},
      {"text line orientation", rectifier, classifier, detector, kMissing},
      {"recognition", rectifier, classifier, detector, classifier},
  };
  for (const Case& c : cases) {
    const bool recognition = std::string(c.stage) == "recognition";
    // The run without a session is the control: it must give the plain suggestion, or the
    // configured text would prove nothing.
    for (const bool with_session : {true, false}) {
      // In the other four rows the detector file also fills the recognition argument; recognition
      // loads last, so the build fails before reaching it.
      VORNOCRBuilder builder(c.detection, recognition ? kMissing : detector, dict);
      // The setters change the builder in place, so their results can be ignored. The check for an
      // empty path keeps a stage that the row leaves out from being switched on.
      if (!c.rectifier.empty()) builder.rectification_model_path(c.rectifier);
      if (!c.document.empty()) builder.document_orientation_model_path(c.document);
      if (!c.line.empty()) builder.text_line_orientation_model_path(c.line);
      if (with_session) builder.session_config(session);
      EXPECT_EQ(build_error(std::move(builder)),
                load_failure(kMissing, with_session ? configured : plain))
          << c.stage << (with_session ? " with" : " without") << " a session configuration";
    }
  }
}

// Guards the recognition configuration: both of its settings replace the builder's defaults.
TEST(VORNOCRBuilder, RecognitionConfigOverridesLengthAndThreshold) {
  const fs::path model = vorn_ocr_core::testing::synthetic_model("identity.onnx");
  const fs::path dict = write_temp("dict_recognition.txt", "a\n");
  TextRecognitionConfig config;
  // 7 and 0.25 both differ from the defaults of 25 and 0.0, so a setting that was not passed on
  // would be noticed. 0.25 has an exact float form, which makes the equality test below exact.
  config.max_text_length = 7;
  config.score_threshold = 0.25f;
  auto built = std::move(VORNOCRBuilder(model, model, dict).recognition_config(config)).build();
  ASSERT_TRUE(built) << built.error().structural();
  const auto& recognition = pipeline_stages(*built).recognition_adapter;
  EXPECT_EQ(recognition.config().max_text_length, 7u);
  EXPECT_EQ(recognition.config().score_threshold, 0.25f);
}
