// Engine loading, model change and recognition with the real model sets (models/ and
// models/small/), found from a private working folder whose "models" points at them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <latch>

#include "common/panic.h"
#include "engine/engine_loading.h"
#include "image/codec.h"
#include "recognition/recognize.h"
#include "support/app_test_log.h"
#include "support/paths.h"
#include "velmora_shell/memory_shell.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velmora_shell::memory::MemoryShell;

RgbFrame fixture(const std::string& name) {
  auto image = vorn_ocr_core::load_png(vorn_ocr_core::testing::fixture(name));
  EXPECT_TRUE(image) << name;
  return vorn_ocr_core::to_rgb8(std::move(image).value());
}

// The expected lines of en_menu_dark.png from top to bottom. Both model sets must read them alike.
const std::vector<std::string> kMenuLines = {"New Window", "Open File", "Save As", "Preferences",
                                             "Quit"};

std::vector<std::string> lines_of(const OcrRunResult& result) {
  // An error result fails the test with its own text and gives an empty list, so the caller's
  // comparison with the expected lines fails as well.
  if (auto* error = std::get_if<std::string>(&result)) {
    ADD_FAILURE() << *error;
    return {};
  }
  std::vector<std::string> out;
  for (const auto& line : std::get<OcrOutput>(result).boxes) out.push_back(line.text);
  return out;
}

std::vector<float> confidences_of(const OcrRunResult& result) {
  std::vector<float> out;
  if (auto* output = std::get_if<OcrOutput>(&result)) {
    // A line without a score becomes -1, which keeps one entry for each line. Two sets that read
    // the same text still differ in these numbers, so the list serves to tell which engine is in
    // the slot.
    for (const auto& line : output->boxes) out.push_back(line.confidence.value_or(-1.0f));
  }
  return out;
}

// Only the working-folder part of the search is used, so the tests choose what is found.
std::optional<vorn_ocr::OcrPipeline> load_here(ModelSet set) {
  return load_ocr_engine(set, std::nullopt);
}

// Each test runs in a fresh working folder that starts without models; a test that wants them
// calls link_models. The working folder belongs to the whole process, so it is saved before the
// change and put back afterwards.
class EngineModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::test_log_path();
    install_panic_log_hook();
    // The process id keeps test processes that run side by side out of each other's folders. A
    // folder left by an earlier process with the same id is removed first.
    work_ = fs::temp_directory_path() / ("velmora_models_" + std::to_string(::getpid()));
    fs::remove_all(work_);
    fs::create_directories(work_);
    saved_cwd_ = fs::current_path();
    fs::current_path(work_);
    velmora_shell::ShellBuilder builder;
    builder.manage(std::make_shared<OcrState>());
    ASSERT_TRUE(shell_.run(std::move(builder), {}).ok());
  }
  void TearDown() override {
    // The process must leave the folder before it is deleted, so that later tests do not start in
    // a folder that is gone.
    fs::current_path(saved_cwd_);
    fs::remove_all(work_);
  }
  void link_models() {
    // A link and not a copy: removing it, as a test below does, takes the models out of the search
    // without touching the real files.
    fs::create_directory_symlink(fs::path(VORN_SOURCE_DIR) / "models", work_ / "models");
  }
  OcrState& ocr() { return shell_.state<OcrState>(); }

  fs::path work_;
  fs::path saved_cwd_;
  MemoryShell shell_;
};

TEST_F(EngineModelTest, BackgroundLoadLogsItsLinesInOrderAndReadsTheFixture) {
  link_models();
  testing::LogTail tail;
  ASSERT_TRUE(
      spawn_guarded_thread(shell_, [this] { run_background_ocr_init(shell_, load_here); }).ok());
  // This prefix fits the completed, finished and failed lines alike, so a failed load shows its
  // text in the next check instead of running into the 60 s limit.
  ASSERT_TRUE(tail.wait_for("Background OCR initialization ", 60s));
  // Reading the real files takes time, yet the last line says 0ns because the load is timed on the
  // manual clock, which nobody moves here.
  EXPECT_EQ(tail.messages(), (std::vector<std::string>{
                                 "Loading standard OCR model.",
                                 "Loading PaddleOCR v6 ONNX models from models/c0.bin.",
                                 "PaddleOCR v6 ONNX engine loaded successfully.",
                                 "Background OCR initialization completed in 0ns.",
                             }));
  auto result = run_ocr(ocr(), fixture("en_menu_dark.png"), false);
  EXPECT_EQ(lines_of(result), kMenuLines);
  EXPECT_EQ(std::get<OcrOutput>(result).text, "New Window\nOpen File\nSave As\nPreferences\nQuit");
  // The noise filter keeps clean text.
  EXPECT_EQ(lines_of(run_ocr(ocr(), fixture("en_menu_dark.png"), true)), kMenuLines);
  EXPECT_EQ(lines_of(run_ocr(ocr(), fixture("zh_dark.png"), false)),
            (std::vector<std::string>{"设置已保存", "请选择一个区域"}));
}

TEST_F(EngineModelTest, ChangeDuringTheBackgroundLoadKeepsTheChangedEngine) {
  link_models();
  // Holds back the background load before it reads a file, so the lines of the two loads cannot
  // mix in the log.
  std::latch changed(1);
  testing::LogTail tail;
  ASSERT_TRUE(spawn_guarded_thread(shell_, [this, &changed] {
                run_background_ocr_init(shell_, [&changed](ModelSet set) {
                  changed.wait();
                  return load_here(set);
                });
              }).ok());
  ASSERT_EQ(change_ocr_model(shell_, "ultra_fast", load_here), std::nullopt);
  // Taken while the background load is still held, so these scores surely come from the smaller
  // set; they are the reference for the checks below.
  auto small = run_ocr(ocr(), fixture("en_menu_dark.png"), false);
  EXPECT_EQ(lines_of(small), kMenuLines);
  changed.count_down();
  ASSERT_TRUE(tail.wait_for("Background OCR initialization finished in ", 60s));
  // The smaller set loaded from models/small, then the standard set in the background; the
  // background engine was discarded, so the slot still recognises as the smaller set did.
  auto messages = tail.messages();
  // Three lines for each of the two loads and one closing line make seven: the smaller set has 0
  // to 2, the standard set 3 to 5.
  ASSERT_EQ(messages.size(), 7u);
  EXPECT_EQ(messages[0], "Loading ultra-fast OCR model.");
  EXPECT_EQ(messages[1], "Loading PaddleOCR v6 ONNX models from models/small/c0.bin.");
  EXPECT_EQ(messages[3], "Loading standard OCR model.");
  auto after = run_ocr(ocr(), fixture("en_menu_dark.png"), false);
  // Compared for exact equality, since the same engine on the same picture is expected to repeat
  // its scores.
  EXPECT_EQ(confidences_of(after), confidences_of(small));
  auto standard = load_here(ModelSet::standard);
  ASSERT_TRUE(standard);
  // A separate state lets the standard engine read the picture without replacing the engine under
  // test.
  OcrState other;
  **other.engine.lock() = std::move(standard);
  // The counter-check for the equality above: if both sets gave the same scores, that equality
  // could not show which engine was kept.
  EXPECT_NE(confidences_of(run_ocr(other, fixture("en_menu_dark.png"), false)),
            confidences_of(small))
      << "the two sets cannot be told apart on this fixture";
}

// A change whose files are missing kept nothing: the slot was emptied and success answered.
TEST_F(EngineModelTest, ChangeToMissingFilesKeepsTheOldEngine) {
  link_models();
  ASSERT_EQ(change_ocr_model(shell_, "fast", load_here), std::nullopt);
  // Takes away just the link. The engine loaded before it keeps working, as the last check shows,
  // while a new load finds no files.
  fs::remove(work_ / "models");
  // Created after the first change, so that the lines of that successful load are not among the
  // messages compared below.
  testing::LogTail tail;
  auto error = change_ocr_model(shell_, "ultra_fast", load_here);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error,
            "Failed to change the OCR model to the ultra-fast set: its model files could not be "
            "loaded.");
  EXPECT_EQ(tail.messages(), (std::vector<std::string>{
                                 "Loading ultra-fast OCR model.",
                                 "OCR model files were not found. Checked paths ending at: "
                                 "det=models/c0.bin, rec=models/c1.bin, dict=models/c2.bin."}));
  EXPECT_EQ(lines_of(run_ocr(ocr(), fixture("en_menu_dark.png"), false)), kMenuLines);
}

// The shipped command road, which searches beside the executable too.
TEST_F(EngineModelTest, CommandLoadsTheSmallerSetFromTheSearch) {
  // link_models is not called, so the working folder offers no models and the files have to be
  // found by another part of the search.
  testing::LogTail tail;
  // Without a loader argument the change uses its default one, unlike the tests above, which pass
  // load_here.
  ASSERT_EQ(change_ocr_model(shell_, "ultra_fast"), std::nullopt);
  auto messages = tail.messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "Loading ultra-fast OCR model.");
  // The slash before "models" shows that a folder stands in front of it; a find in the working
  // folder is logged as plain "models/small/c0.bin". That folder differs between builds, so just
  // the end of the path is compared.
  EXPECT_NE(messages[1].find("/models/small/c0.bin."), std::string::npos) << messages[1];
  EXPECT_EQ(messages[2], "PaddleOCR v6 ONNX engine loaded successfully.");
}

}  // namespace
}  // namespace velmora
