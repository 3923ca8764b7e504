// Process-wide time spent inside the runtime's Run calls, for benchmarks that separate model
// time from the engine's own work. Costs two clock reads per run.
#pragma once

#include <cstdint>

namespace vorn_ocr_core::run_stats {

// Nanoseconds spent in Run since the process started, over all sessions and threads.
uint64_t total_run_nanoseconds();

void add_run_nanoseconds(uint64_t nanoseconds);

}  // namespace vorn_ocr_core::run_stats
