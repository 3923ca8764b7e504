#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace velmora_desktop {

// One-shot tasks for the main thread, run in the order they were posted.
class MainQueue {
 public:
  void bind_to_current_thread() { main_thread_ = std::this_thread::get_id(); }
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  void post(std::function<void()> task);
  // Runs `task` at once on the main thread, or posts it from any other.
  void run_or_post(std::function<void()> task);

 private:
  static gboolean drain(gpointer self);
  std::thread::id main_thread_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool scheduled_ = false;
};

}  // namespace velmora_desktop
