// Engine loading, model change and recognition errors with synthetic engines and loaders that
// the test controls; the real models are exercised in engine_model_test.cpp.
#include "engine/engine_loading.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "common/panic.h"
#include "recognition/line_assembly.h"
#include "recognition/recognize.h"
#include "support/app_test_log.h"
#include "support/paths.h"
#include "velmora_shell/memory_shell.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using velmora_shell::memory::MemoryShell;

// A small engine from synthetic models: it finds bright areas and reads dark columns.
std::optional<vorn_ocr::OcrPipeline> synthetic_engine(const char* detector = "det_bright.onnx") {
  // The static makes the one-entry dictionary file once, at the first call; later engines in the
  // same process reuse its path.
  static const auto dict = vorn_ocr_core::testing::write_temp_file("app_dict.txt", "x\n");
  auto built = vorn_ocr::VORNOCRBuilder(
                   vorn_ocr_core::testing::synthetic_model(detector),
                   vorn_ocr_core::testing::synthetic_model("rec_dark_columns.onnx"), dict)
                   .build();
  // A failed build marks the running test as failed and then looks to the code under test like a
  // loader that found no engine, so the test can go on to its own checks.
  if (!built) {
    ADD_FAILURE() << built.error().structural();
    return std::nullopt;
  }
  return std::move(built).value();
}

// Gives each test its own shell with an empty OcrState and a clock that moves when a test advances
// it. Loads run on the calling thread or on a guarded thread, the watchdog runs on a thread of the
// shell, and the outcome is read from the engine slot and from the log lines a LogTail collects.
class EngineLoadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::test_log_path();
    install_panic_log_hook();
    velmora_shell::ShellBuilder builder;
    builder.manage(std::make_shared<OcrState>());
    ASSERT_TRUE(shell_.run(std::move(builder), {}).ok());
  }
  OcrState& ocr() { return shell_.state<OcrState>(); }
  bool has_engine() {
    // The lock itself can fail, as after poison(), so the result is tested before it is followed
    // to the slot. A failed lock and an empty slot both give false.
    auto slot = ocr().engine.lock();
    return slot && (*slot)->has_value();
  }
  // After a load: the watchdog saw it done at its first look, or it sleeps and its next look
  // must end it. True when every thread of the test ended.
  bool watchdog_ends_after_its_pause() {
    // The deadline uses real time because the manual clock stands still while this loop waits for
    // it to gain a sleeper.
    auto& clock = shell_.manual_clock();
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    // Advancing before the watchdog has gone to sleep could leave it waiting for a moment that no
    // later step brings, so the loop first waits until it sleeps or has ended.
    while (clock.sleepers() == 0 && shell_.running_threads() > 0) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(1ms);
    }
    // Ten seconds is the watchdog's whole pause. If the thread has already ended, the step changes
    // nothing for it.
    clock.advance(10s);
    return shell_.wait_idle(10s);
  }

  MemoryShell shell_;
};

TEST_F(EngineLoadingTest, WatchdogLinesEveryTenSecondsUntilDone) {
  auto& clock = shell_.manual_clock();
  auto done = std::make_shared<std::atomic<bool>>(false);
  // Taken before the thread starts, so the reported seconds count from the start of the load and
  // not from the watchdog's first look.
  const auto start = clock.now();
  testing::LogTail tail;
  ASSERT_TRUE(spawn_guarded_thread(shell_, [&clock, done, start] {
                run_ocr_init_watchdog(clock, done, start);
              }).ok());
  // A load of 25 seconds: lines at 10 and 20, nothing more.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  // The ten seconds pass in two steps, 9 s and then 1 s, and the first line is due at their sum.
  clock.advance(9s);
  clock.advance(1s);
  ASSERT_TRUE(tail.wait_for("OCR initialization is still running after 10 seconds."));
  // The watchdog logs first and sleeps afterwards, so seeing its line is not enough: it must be
  // asleep again before the clock moves on.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(10s);
  ASSERT_TRUE(tail.wait_for("OCR initialization is still running after 20 seconds."));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(5s);
  // The flag is set at 25 s, in the middle of a pause. The next 5 s bring the clock to 30 s, where
  // the watchdog wakes, finds the flag set and ends without a third line.
  done->store(true);
  clock.advance(5s);
  ASSERT_TRUE(shell_.wait_idle());
  EXPECT_EQ(tail.messages(),
            (std::vector<std::string>{"OCR initialization is still running after 10 seconds.",
                                      "OCR initialization is still running after 20 seconds."}));
}

TEST_F(EngineLoadingTest, WatchdogEndsAtOnceWhenTheLoadIsDone) {
  auto done = std::make_shared<std::atomic<bool>>(true);
  testing::LogTail tail;
  ASSERT_TRUE(spawn_guarded_thread(shell_, [this, done] {
                run_ocr_init_watchdog(shell_.clock(), done, shell_.clock().now());
              }).ok());
  // The manual clock never moves here: a watchdog that slept first would never end.
  EXPECT_TRUE(shell_.wait_idle(10s)) << "the watchdog slept although the load was done";
  EXPECT_TRUE(tail.messages().empty());
}

TEST_F(EngineLoadingTest, BackgroundLoadFillsAnEmptySlot) {
  testing::LogTail tail;
  // Called directly, so the load is over when this returns and the slot can be checked at once;
  // the watchdog alone may still be running on its own thread.
  run_background_ocr_init(shell_, [](ModelSet set) {
    EXPECT_EQ(set, ModelSet::standard);  // always the standard set
    return synthetic_engine();
  });
  EXPECT_TRUE(has_engine());
  // The time is exactly 0ns because it is measured on the manual clock, which the loader did not
  // move.
  EXPECT_EQ(tail.messages(),
            (std::vector<std::string>{"Background OCR initialization completed in 0ns."}));
  ASSERT_TRUE(watchdog_ends_after_its_pause());
  // Looked at again after the watchdog woke: it must have ended without adding a line of its own.
  EXPECT_EQ(tail.messages().size(), 1u);
}

TEST_F(EngineLoadingTest, BackgroundLoadFailureLeavesTheSlotEmpty) {
  testing::LogTail tail;
  run_background_ocr_init(shell_, [this](ModelSet) {
    // Moving the clock inside the loader makes the load last exactly 1.5 s for the code that
    // measures it, well short of the watchdog's first line at 10 s.
    shell_.manual_clock().advance(1500ms);
    return std::nullopt;
  });
  EXPECT_FALSE(has_engine());
  EXPECT_EQ(tail.messages(),
            (std::vector<std::string>{
                "Background OCR initialization failed after 1.5s; the application remains open."}));
}

TEST_F(EngineLoadingTest, BackgroundLoadKeepsAnEngineAModelChangeStoredFirst) {
  // Fixes the order of the race: the background loader waits here until the model change has put
  // its engine in the slot.
  std::latch changed(1);
  testing::LogTail tail;
  ASSERT_TRUE(spawn_guarded_thread(shell_, [this, &changed] {
                run_background_ocr_init(shell_, [&changed](ModelSet) {
                  changed.wait();
                  return synthetic_engine();
                });
              }).ok());
  EXPECT_EQ(change_ocr_model(shell_, "ultra_fast", [](ModelSet) { return synthetic_engine(); }),
            std::nullopt);
  const vorn_ocr::OcrPipeline* stored = nullptr;
  {
    // The guard must be gone before the latch opens, since the background load needs the same lock
    // to look at the slot once its loader returns.
    auto slot = ocr().engine.lock();
    stored = &**(*slot);
  }
  changed.count_down();
  // Waits for the wording of a discarded engine. The time after it depends on the clock and is
  // left out of the match.
  ASSERT_TRUE(tail.wait_for("Background OCR initialization finished in "));
  ASSERT_TRUE(watchdog_ends_after_its_pause());
  // "completed" claimed an engine that was thrown away.
  EXPECT_EQ(tail.count_starting("Background OCR initialization completed"), 0u);
  EXPECT_EQ(tail.count_starting("Background OCR initialization finished in "), 1u);
  auto slot = ocr().engine.lock();
  ASSERT_TRUE((*slot)->has_value());
  EXPECT_EQ(&**(*slot), stored);
}

TEST_F(EngineLoadingTest, EngineLeftOutByAFailedLockIsNotReportedAsCompleted) {
  testing::LogTail tail;
  // Makes later locks of the slot fail while the loader still succeeds, so the failure shows up
  // when the finished engine is to be stored.
  ocr().engine.poison();
  run_background_ocr_init(shell_, [](ModelSet) { return synthetic_engine(); });
  EXPECT_EQ(tail.messages(),
            (std::vector<std::string>{"Background OCR initialization finished in 0ns, but the OCR "
                                      "state lock failed; the background engine is discarded."}));
}

// The watchdog's thread once had to start or nothing loaded: the engine matters more than the
// report of a long load.
TEST_F(EngineLoadingTest, WatchdogThatCannotStartIsLoggedAndTheLoadGoesOn) {
  testing::LogTail tail;
  // The load runs on the test's own thread, so the watchdog is the one thing here that needs a new
  // thread and is hit by this.
  shell_.fail_thread_creation(true);
  run_background_ocr_init(shell_, [](ModelSet) { return synthetic_engine(); });
  EXPECT_TRUE(has_engine());
  const auto messages = tail.messages();
  ASSERT_EQ(messages.size(), 2u);
  // rfind with position 0 tests for a prefix. The reason in the brackets comes from the failed
  // thread start and is not compared.
  EXPECT_EQ(messages[0].rfind("The OCR initialization watchdog could not start (", 0), 0u)
      << messages[0];
  EXPECT_EQ(messages[1], "Background OCR initialization completed in 0ns.");
}

// A load that threw left the done flag unset: "still running" every 10 s for the rest of the run.
TEST_F(EngineLoadingTest, LoadThatThrowsStillEndsTheWatchdog) {
  testing::LogTail tail;
  // Catches the exception and logs it as a panic, as a guarded thread would; without it the
  // bad_alloc would leave the test body and end the test before its checks.
  guarded_call([this] {
    run_background_ocr_init(
        shell_, [](ModelSet) -> std::optional<vorn_ocr::OcrPipeline> { throw std::bad_alloc(); });
  });
  EXPECT_EQ(tail.count_starting("Unhandled panic: "), 1u);
  EXPECT_FALSE(has_engine());
  EXPECT_TRUE(watchdog_ends_after_its_pause()) << "the watchdog runs on after the load ended";
  EXPECT_EQ(tail.count_starting("OCR initialization is still running"), 0u);
}

TEST_F(EngineLoadingTest, ModelTypeSelectsTheSmallerSetOnlyWhenExact) {
  // The match is on the exact bytes: other case, a trailing space or a hyphen for the underscore
  // all select the standard set, with no error for an unknown name.
  const std::pair<const char*, ModelSet> cases[] = {
      {"ultra_fast", ModelSet::small},    {"fast", ModelSet::standard},
      {"ULTRA_FAST", ModelSet::standard}, {"ultra_fast ", ModelSet::standard},
      {"", ModelSet::standard},           {"ultra-fast", ModelSet::standard},
  };
  // Each round starts from an empty slot, because a change to the set already in place would skip
  // the loader and tell nothing about the choice.
  for (const auto& [type, set] : cases) {
    (*ocr().engine.lock())->reset();
    // Stays empty if the loader is not called, so a skipped load fails the comparison too instead
    // of passing with a left-over value.
    std::optional<ModelSet> asked;
    (void)change_ocr_model(shell_, type, [&](ModelSet s) {
      asked = s;
      return synthetic_engine();
    });
    EXPECT_EQ(asked, set) << '"' << type << '"';
  }
}

// A failed load emptied the slot and answered success, so every later recognition failed while
// the page believed the switch worked.
TEST_F(EngineLoadingTest, FailedChangeKeepsTheEngineAndAnswersAnError) {
  ASSERT_EQ(change_ocr_model(shell_, "fast", [](ModelSet) { return synthetic_engine(); }),
            std::nullopt);
  // An empty optional from the loader means failure; from change_ocr_model it means success, and a
  // value holds the error text.
  auto error = change_ocr_model(shell_, "ultra_fast", [](ModelSet) { return std::nullopt; });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error,
            "Failed to change the OCR model to the ultra-fast set: its model files could not be "
            "loaded.");
  EXPECT_TRUE(has_engine());
  // Runs a recognition as well, to show that the kept engine still works and is not just present.
  auto result = run_ocr(ocr(), vorn_ocr_core::RgbImage(64, 64), false);
  EXPECT_TRUE(std::holds_alternative<OcrOutput>(result));

  // Also from an empty slot: nothing to keep, and still an error.
  MemoryShell other;
  velmora_shell::ShellBuilder builder;
  builder.manage(std::make_shared<OcrState>());
  ASSERT_TRUE(other.run(std::move(builder), {}).ok());
  EXPECT_EQ(*change_ocr_model(other, "fast", [](ModelSet) { return std::nullopt; }),
            "Failed to change the OCR model to the standard set: its model files could not be "
            "loaded.");
}

TEST_F(EngineLoadingTest, ChangeWithAFailedLockAnswersTheLockError) {
  ocr().engine.poison();
  bool loaded = false;
  auto error = change_ocr_model(shell_, "fast", [&](ModelSet) {
    loaded = true;
    return synthetic_engine();
  });
  EXPECT_FALSE(loaded);  // the lock's failure is known before anything is loaded
  EXPECT_EQ(error, std::optional<std::string>("Failed to lock OCR state"));
}

// The page sends its stored choice at every start: the set that is there, or that the start-up
// load is bringing, was loaded a second time.
TEST_F(EngineLoadingTest, ChangeToTheSetInPlaceOrArrivingLoadsNothing) {
  // One state before the change and whether the loader must run. A load is skipped when the wanted
  // set is in place, or when the slot is empty and the standard set is on its way. With a smaller
  // engine in the slot the arriving standard engine would be discarded, so that case has to load
  // by itself.
  struct Case {
    const char* name;
    std::optional<ModelSet> in_slot;  // the set of the engine in the slot
    bool standard_loading;
    const char* type;
    bool loads;
  };
  const Case cases[] = {
      {"standard in place", ModelSet::standard, false, "fast", false},
      {"smaller in place", ModelSet::small, false, "ultra_fast", false},
      {"other set in place", ModelSet::standard, false, "ultra_fast", true},
      {"back to standard", ModelSet::small, false, "fast", true},
      {"standard arriving", std::nullopt, true, "fast", false},
      {"smaller while standard arrives", std::nullopt, true, "ultra_fast", true},
      {"empty, nothing arriving", std::nullopt, false, "fast", true},
      {"standard arriving over a smaller engine", ModelSet::small, true, "fast", true},
  };
  for (const Case& c : cases) {
    // The engine is put in place by a real change and not by writing the slot, so that the state
    // also knows which set it belongs to.
    if (c.in_slot) {
      ASSERT_EQ(change_ocr_model(shell_, *c.in_slot == ModelSet::small ? "ultra_fast" : "fast",
                                 [](ModelSet) { return synthetic_engine(); }),
                std::nullopt);
    }
    {
      auto slot = ocr().engine.lock();
      if (!c.in_slot) (*slot)->reset();
    }
    // Raised after the slot is prepared: while it is up, a change to "fast" on an empty slot loads
    // nothing, so the preparation itself could be skipped.
    ocr().standard_loading.store(c.standard_loading);
    bool loaded = false;
    // Success is the answer in every case, whether the loader ran or was not needed; the flag set
    // inside the loader tells the two apart.
    EXPECT_EQ(change_ocr_model(shell_, c.type,
                               [&](ModelSet) {
                                 loaded = true;
                                 return synthetic_engine();
                               }),
              std::nullopt)
        << c.name;
    EXPECT_EQ(loaded, c.loads) << c.name;
    (*ocr().engine.lock())->reset();
    ocr().standard_loading.store(false);
  }
}

TEST_F(EngineLoadingTest, StandardChosenDuringTheStartUpLoadIsFilledByThatLoad) {
  // The first latch tells the test that the loader is running, the second keeps it there until the
  // change has been answered.
  std::latch loading(1), release(1);
  testing::LogTail tail;
  ASSERT_TRUE(spawn_guarded_thread(shell_, [this, &loading, &release] {
                run_background_ocr_init(shell_, [&](ModelSet) {
                  loading.count_down();
                  release.wait();
                  return synthetic_engine();
                });
              }).ok());
  // Without this wait the change could come before the background load has announced itself, find
  // an empty slot with nothing arriving, and load an engine of its own.
  loading.wait();
  bool loaded = false;
  EXPECT_EQ(change_ocr_model(shell_, "fast",
                             [&](ModelSet) {
                               loaded = true;
                               return synthetic_engine();
                             }),
            std::nullopt);
  // The change answered success while the slot was still empty, relying on the load that is held
  // back; the engine appears after the release below.
  EXPECT_FALSE(loaded);
  release.count_down();
  ASSERT_TRUE(tail.wait_for("Background OCR initialization completed in "));
  EXPECT_TRUE(has_engine());
  // The mark must be gone once the load is over, or a later change on an empty slot would rely on
  // a load that no longer comes.
  EXPECT_FALSE(ocr().standard_loading.load());
  ASSERT_TRUE(shell_.manual_clock().wait_for_sleepers(1));
  shell_.manual_clock().advance(10s);
  ASSERT_TRUE(shell_.wait_idle());
}

TEST(RunOcrTest, ErrorTextsAndTheEmptyResult) {
  // Recognition needs the state alone, so this test has no shell, clock or watchdog.
  OcrState state;
  auto not_loaded = run_ocr(state, vorn_ocr_core::RgbImage(8, 8), false);
  EXPECT_EQ(std::get<std::string>(not_loaded),
            "OCR engine is not loaded. Please check model files.");

  **state.engine.lock() = synthetic_engine();
  // A dark picture: no bright area, no region.
  auto empty = run_ocr(state, vorn_ocr_core::RgbImage(64, 64), true);
  ASSERT_TRUE(std::holds_alternative<OcrOutput>(empty));
  // Finding nothing is a successful result with a fixed message and no boxes, not the error side
  // of the variant.
  EXPECT_EQ(std::get<OcrOutput>(empty).text, kNoTextFound);
  EXPECT_TRUE(std::get<OcrOutput>(empty).boxes.empty());

  // A detector whose every run fails.
  **state.engine.lock() = synthetic_engine("reshape_fail.onnx");
  auto failed = run_ocr(state, vorn_ocr_core::RgbImage(64, 64), false);
  ASSERT_TRUE(std::holds_alternative<std::string>(failed));
  EXPECT_EQ(std::get<std::string>(failed).rfind("OCR prediction failed: ", 0), 0u)
      << std::get<std::string>(failed);
  // The lock is let go after a failure.
  EXPECT_FALSE(state.engine.poisoned());

  // Left to the end because the checks above need a working lock. The lock error is given here
  // although the slot still holds an engine.
  state.engine.poison();
  EXPECT_EQ(std::get<std::string>(run_ocr(state, vorn_ocr_core::RgbImage(8, 8), false)),
            "OCR engine lock failed");
}

}  // namespace
}  // namespace velmora
