/*
 * Carries tasks to the main loop through one mutex-guarded deque and a single idle source. A post
 * adds that source only when none is scheduled, and the drain runs tasks until the deque is empty,
 * including those posted meanwhile.
 */
#include "main_queue.h"

namespace velmora_desktop {

void MainQueue::post(std::function<void()> task) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    if (!scheduled_) scheduled_ = schedule = true;
  }
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
}

void MainQueue::run_or_post(std::function<void()> task) {
  if (on_main_thread()) {
    task();
  } else {
    post(std::move(task));
  }
}

gboolean MainQueue::drain(gpointer self) {
  auto* queue = static_cast<MainQueue*>(self);
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(queue->mutex_);
      if (queue->tasks_.empty()) {
        // Cleared under the same lock that saw the deque empty, so the next post schedules a new
        // source and its task is not stranded.
        queue->scheduled_ = false;
        return G_SOURCE_REMOVE;
      }
      task = std::move(queue->tasks_.front());
      queue->tasks_.pop_front();
    }
    // Runs unlocked, so a task can itself post without deadlock.
    task();
  }
}

}  // namespace velmora_desktop
