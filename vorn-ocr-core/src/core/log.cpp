/*
 * Holds one process-wide recorder under a mutex, with an atomic flag mirroring its presence so
 * that enabled() takes no lock.
 */
#include "core/log.h"

#include <atomic>
#include <mutex>

namespace vorn_ocr_core::log {
namespace {
std::mutex g_mutex;
std::shared_ptr<Recorder> g_recorder;
std::atomic<bool> g_installed{false};
}  // namespace

void set_recorder(std::shared_ptr<Recorder> recorder) {
  std::lock_guard lock(g_mutex);
  g_recorder = std::move(recorder);
  g_installed.store(g_recorder != nullptr, std::memory_order_release);
}

bool enabled(Level) {
  return g_installed.load(std::memory_order_acquire);
}

void emit(Level level, std::string_view target, std::string message, std::vector<Field> fields) {
  std::shared_ptr<Recorder> r;
  {
    // The copied pointer keeps the recorder alive once the lock is dropped, so record() can itself
    // log or replace the recorder without deadlock.
    std::lock_guard lock(g_mutex);
    r = g_recorder;
  }
  if (!r) return;
  r->record(Event{level, std::string(target), std::move(message), std::move(fields)});
}

}  // namespace vorn_ocr_core::log
