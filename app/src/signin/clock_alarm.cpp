#include "signin/clock_alarm.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace velmora {

namespace {

// The longest sleep asked of the clock: far beyond any time armed, and far from the limits
// of a time point, so that the clock can add it to its present time.
constexpr std::chrono::hours kUntilStopped{24 * 365 * 100};

void ring(int fd) {
  const uint64_t one = 1;
  (void)!::write(fd, &one, sizeof one);
}

}  // namespace

ClockAlarm::ClockAlarm(velmora_shell::Clock& clock)
    : clock_(clock), fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!fd_.valid()) return;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // valid() says so.
  }
}

ClockAlarm::~ClockAlarm() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
    sleep_.request_stop();
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ClockAlarm::arm(TimePoint when) {
  {
    std::lock_guard lock(mutex_);
    when_ = when;
    rearmed_ = true;
    sleep_.request_stop();
  }
  changed_.notify_all();
}

void ClockAlarm::clear() {
  uint64_t count = 0;
  (void)!::read(fd_.get(), &count, sizeof count);
}

bool ClockAlarm::clock_stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

void ClockAlarm::run() {
  std::unique_lock lock(mutex_);
  while (!quit_) {
    const TimePoint when = when_;
    rearmed_ = false;
    sleep_ = std::stop_source();
    const std::stop_token token = sleep_.get_token();
    lock.unlock();
    const TimePoint now = clock_.now();
    const bool reached =
        when != TimePoint::max() && now >= when
            ? true
            : clock_.sleep_for(when == TimePoint::max() ? kUntilStopped : when - now, token);
    lock.lock();
    if (quit_) break;
    if (rearmed_) continue;
    if (reached && when != TimePoint::max()) {
      ring(fd_.get());
      changed_.wait(lock, [this] { return quit_ || rearmed_; });
      continue;
    }
    if (reached) continue;  // a century went by: sleep on
    // The clock's sleeps stopped without a new time: none will ring again.
    stopped_ = true;
    ring(fd_.get());
    changed_.wait(lock, [this] { return quit_; });
  }
}

}  // namespace velmora
