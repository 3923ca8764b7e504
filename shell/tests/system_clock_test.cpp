// The machine's clock: its sleeps end on their stop token or on stop_all, and only then.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <stop_token>
#include <thread>

#include "velmora_shell/system_clock.h"

namespace velmora_shell {
namespace {

using namespace std::chrono_literals;

// A sleep on its own thread; its answer, or nothing when it did not end within `limit`.
class Sleeper {
 public:
  Sleeper(SystemClock& clock, std::chrono::nanoseconds duration, std::stop_token stop = {})
      : done_(answer_.get_future()), thread_([this, &clock, duration, stop] {
          answer_.set_value(clock.sleep_for(duration, stop));
        }) {}
  ~Sleeper() { thread_.join(); }
  std::optional<bool> answer(std::chrono::seconds limit = 30s) {
    if (done_.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return done_.get();
  }

 private:
  std::promise<bool> answer_;
  std::future<bool> done_;
  std::thread thread_;
};

// A pause of an hour that only a stop can end: a stop that does not reach it fails the case
// at the limit instead of hanging it.
TEST(SystemClock, ASleepEndsAtOnceAsStoppedHoweverItIsStopped) {
  enum class Stop { TokenBefore, TokenWhileAsleep, AllBefore, AllWhileAsleep };
  for (Stop how :
       {Stop::TokenBefore, Stop::TokenWhileAsleep, Stop::AllBefore, Stop::AllWhileAsleep}) {
    SCOPED_TRACE(int(how));
    SystemClock clock;
    std::stop_source source;
    if (how == Stop::TokenBefore) source.request_stop();
    if (how == Stop::AllBefore) clock.stop_all();
    Sleeper sleeper(clock, 1h, source.get_token());
    if (how == Stop::TokenWhileAsleep || how == Stop::AllWhileAsleep) {
      ASSERT_TRUE(clock.wait_for_sleepers(1));
      if (how == Stop::TokenWhileAsleep) source.request_stop();
      if (how == Stop::AllWhileAsleep) clock.stop_all();
    }
    const std::optional<bool> answer = sleeper.answer();
    if (!answer) {
      // Let the thread go before the case fails.
      source.request_stop();
      clock.stop_all();
      FAIL() << "the stop did not end the sleep";
    }
    EXPECT_FALSE(*answer) << "a stopped sleep must not answer as elapsed";
    EXPECT_EQ(clock.sleepers(), 0);
  }
}

// One sleeper's stop token is its own; stop_all ends the sleeps without a token too.
TEST(SystemClock, ATokenStopsItsOwnSleepAndStopAllEndsEveryOther) {
  SystemClock clock;
  std::stop_source first, second;
  Sleeper a(clock, 1h, first.get_token());
  Sleeper b(clock, 1h, second.get_token());
  Sleeper untokened(clock, 1h);
  ASSERT_TRUE(clock.wait_for_sleepers(3));
  second.request_stop();
  const std::optional<bool> b_answer = b.answer();
  EXPECT_EQ(b_answer, std::optional<bool>(false));
  EXPECT_EQ(clock.sleepers(), 2) << "another sleeper's stop ended this one";
  clock.stop_all();
  EXPECT_EQ(a.answer(), std::optional<bool>(false));
  EXPECT_EQ(untokened.answer(), std::optional<bool>(false));
  // Once stopped for good, a new sleep ends at once as well.
  EXPECT_FALSE(clock.sleep_for(1h));
}

TEST(SystemClock, AnUnstoppedSleepLastsItsWholeDuration) {
  SystemClock clock;
  std::stop_source source;
  const auto before = clock.now();
  EXPECT_TRUE(clock.sleep_for(20ms, source.get_token()));
  EXPECT_GE(clock.now() - before, 20ms);
  EXPECT_TRUE(clock.sleep_for(0ns));
}

}  // namespace
}  // namespace velmora_shell
