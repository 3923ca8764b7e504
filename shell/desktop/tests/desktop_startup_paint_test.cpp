// The main window's page is painted once before its first show: only for the main window,
// only when the window is free at the page's first ready, once for good, and a paint under way
// is ended exactly once, by whatever comes first.
#include <gtest/gtest.h>

#include <vector>

#include "startup_paint.h"

namespace {

using velmora_desktop::StartupPaint;

// One step of a table: start(main_window, free) or end(), what it answers and whether a paint
// runs after it.
struct Step {
  enum { Start, End } kind;
  bool main_window = false;
  bool free = false;
  bool answer = false;
  bool running_after = false;
};

Step start(bool main_window, bool free, bool answer, bool running_after) {
  return {Step::Start, main_window, free, answer, running_after};
}
Step end(bool answer, bool running_after) {
  return {Step::End, false, false, answer, running_after};
}

struct Case {
  const char* name;
  std::vector<Step> steps;
};

TEST(DesktopStartupPaint, StepsAnswerAsTheTableSays) {
  const Case cases[] = {
      {"the main window, free: runs until ended, once",
       {start(true, true, true, true), end(true, false), end(false, false),
        start(true, true, false, false)}},
      {"the main window shown before its page was ready: never paints",
       {start(true, false, false, false), start(true, true, false, false)}},
      {"another window never paints", {start(false, true, false, false)}},
      {"an end before the start (a hide at start-up) does not call it off",
       {end(false, false), start(true, true, true, true), end(true, false)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartupPaint paint;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& step = c.steps[i];
      const bool answer =
          step.kind == Step::Start ? paint.start(step.main_window, step.free) : paint.end();
      EXPECT_EQ(answer, step.answer);
      EXPECT_EQ(paint.running(), step.running_after);
    }
  }
}

TEST(DesktopStartupPaint, TheWindowCountsAsHiddenWhileItRuns) {
  StartupPaint paint;
  EXPECT_TRUE(paint.counts_as_shown(true));
  EXPECT_FALSE(paint.counts_as_shown(false));
  ASSERT_TRUE(paint.start(true, true));
  EXPECT_FALSE(paint.counts_as_shown(true)) << "mapped for the paint only";
  ASSERT_TRUE(paint.end());
  EXPECT_TRUE(paint.counts_as_shown(true));
}

}  // namespace
