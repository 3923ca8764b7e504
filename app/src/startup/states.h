// Header only by design: the managed states, created once at start-up and looked up by type through
// the shell.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "common/poison_mutex.h"
#include "engine/model_set.h"
#include "vornocr/vornocr.h"

namespace velmora {

// A rectangle in logical pixels of the selection window.
struct MonitorRegion {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const MonitorRegion&) const = default;
};

using RgbFrame = vorn_ocr_core::RgbImage;

struct OcrState {
  PoisonMutex<std::optional<vorn_ocr::OcrPipeline>> engine;
  // The set the engine in the slot was built from; read and written only while the engine
  // lock is held, and meaningful only while the slot holds an engine.
  ModelSet engine_set = ModelSet::standard;
  // The start-up load of the standard set is under way: it fills the slot if the slot is still
  // empty when it ends. Cleared under the engine lock when that load ends.
  std::atomic<bool> standard_loading{false};
};

struct MonitorState {
  std::mutex frame_mutex;
  std::optional<RgbFrame> last_frame;
  std::mutex region_mutex;
  std::optional<MonitorRegion> region;
  std::atomic<uint64_t> interval_ms{1000};
  std::atomic<bool> running{false};
  // Each start that turns `running` on begins a generation: a loop runs only while its own
  // generation is the current one, so a stop and a quick start leave exactly one loop. A
  // stop also ends the pause of the loop through its stop source.
  std::atomic<uint64_t> generation{0};
  std::mutex loop_mutex;
  std::stop_source loop_stop;  // under loop_mutex
};

struct LoginFlowState {
  std::mutex mutex;
  std::optional<std::string> active_auth_url;
  std::atomic<bool> in_progress{false};
  // Under `mutex`: set by a flow's end; the next flow requests a stop through it, which
  // closes the listener that the ended flow kept bound.
  std::stop_source retire_listener;
};

// Whether a tray host shows the tray icon, as the shell last reported it (until it reports,
// the icon counts as shown). While none does, the main window is the only way into the
// program, so closing it ends the program.
struct TrayState {
  std::atomic<bool> host_present{true};
  std::atomic<bool> reported{false};
};

}  // namespace velmora
