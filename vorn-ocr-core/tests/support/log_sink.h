// A recorder that keeps every event, for tests that check what the engine logged.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "core/log.h"

namespace vorn_ocr_core::testing {

class LogSink : public log::Recorder {
 public:
  void record(const log::Event& e) override {
    std::lock_guard lock(mutex_);
    events_.push_back(e);
  }
  std::vector<log::Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<log::Event> events_;
};

// Installs a LogSink while it lives.
class ScopedLogSink {
 public:
  ScopedLogSink() : sink_(std::make_shared<LogSink>()) { log::set_recorder(sink_); }
  ~ScopedLogSink() { log::set_recorder(nullptr); }
  ScopedLogSink(const ScopedLogSink&) = delete;
  ScopedLogSink& operator=(const ScopedLogSink&) = delete;
  std::vector<log::Event> events() const { return sink_->events(); }

 private:
  std::shared_ptr<LogSink> sink_;
};

}  // namespace vorn_ocr_core::testing
