/*
 * Keeps one process-wide atomic sum; relaxed order suffices because concurrent additions are never
 * lost and no other data depends on it.
 */
#include "core/inference/run_stats.h"

#include <atomic>

namespace vorn_ocr_core::run_stats {
namespace {
std::atomic<uint64_t> g_run_nanoseconds{0};
}

uint64_t total_run_nanoseconds() {
  return g_run_nanoseconds.load(std::memory_order_relaxed);
}

void add_run_nanoseconds(uint64_t nanoseconds) {
  g_run_nanoseconds.fetch_add(nanoseconds, std::memory_order_relaxed);
}

}  // namespace vorn_ocr_core::run_stats
