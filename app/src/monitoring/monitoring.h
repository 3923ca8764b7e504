// Region monitoring: a loop on the task run-time that captures the stored region, and
// recognises it again (noise filter on) whenever its picture changed, until stopped.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>

#include "capture/capture.h"
#include "startup/states.h"
#include "velmora_shell/shell.h"

namespace velmora {

// A pixel has changed when |ΔR| + |ΔG| + |ΔB| reaches this; a frame, when more than this share
// of its pixels has.
inline constexpr int kPixelChange = 16;
inline constexpr double kChangedShare = 0.005;

// Whether `next` differs from `previous`: another size always; a zero area never; otherwise
// more than kChangedShare of the pixels changed by kPixelChange or more.
bool frame_changed(const RgbFrame& previous, const RgbFrame& next);

// The pause between passes for an interval in milliseconds, held far below the clock's range
// so that adding it to the present cannot overflow.
std::chrono::nanoseconds monitor_pause(uint64_t interval_ms);

// Paints the part of `capture` that the rectangle (virtual-screen pixels) covers black.
void blank_rect(RegionCapture& capture, velmora_shell::PhysicalPosition position,
                velmora_shell::PhysicalSize size);

// The loop's body, for the generation it was started with; the token ends its pause.
void run_region_monitor_loop(velmora_shell::AppHandle& app, uint64_t generation,
                             std::stop_token stop);

// Command bodies (the dispatcher calls them on the main thread; each returns at once).
void on_monitor_region_selected(velmora_shell::AppHandle& app, int32_t x, int32_t y, int32_t width,
                                int32_t height);

void start_monitoring(velmora_shell::AppHandle& app, int32_t x, int32_t y, int32_t width,
                      int32_t height, uint64_t interval_ms);

void stop_monitoring(velmora_shell::AppHandle& app);

}  // namespace velmora
