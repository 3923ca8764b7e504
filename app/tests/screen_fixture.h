// An in-memory shell with the program's four windows and its managed states, fake monitors
// with pictures of known pixels, and a private preview folder for this test process.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "startup/states.h"
#include "velmora_shell/memory_shell.h"

namespace velmora::testing {

using velmora_shell::CaptureMonitor;
using velmora_shell::RgbaImage;
using velmora_shell::WindowMonitor;
using velmora_shell::memory::FakeMonitor;
using velmora_shell::memory::MemoryShell;
using velmora_shell::memory::Record;
using velmora_shell::memory::RecordKind;

// The colour of pixel (x, y) of the picture of monitor `seed`: no two pixels of one monitor
// and no two monitors share a colour within the sizes the tests use.
inline uint8_t pattern_channel(uint32_t x, uint32_t y, uint32_t seed, int c) {
  switch (c) {
    case 0:
      return uint8_t(x * 7 + seed * 50);
    case 1:
      return uint8_t(y * 13 + x / 37);
    default:
      return uint8_t(seed * 90 + (x >> 8) * 17 + (y >> 8) * 29 + x / 5);
  }
}

inline RgbaImage pattern_picture(uint32_t width, uint32_t height, uint32_t seed) {
  RgbaImage picture;
  picture.width = width;
  picture.height = height;
  picture.pixels.resize(size_t(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = picture.pixels.data() + (size_t(y) * width + x) * 4;
      for (int c = 0; c < 3; ++c) p[c] = pattern_channel(x, y, seed, c);
      p[3] = 255;
    }
  }
  return picture;
}

inline velmora_shell::WindowSettings window(const std::string& label, double width, double height) {
  velmora_shell::WindowSettings s;
  s.label = label;
  s.width = width;
  s.height = height;
  return s;
}

// The preview folder of this process: XDG_RUNTIME_DIR points at a private folder that the
// process removes when it ends.
inline std::filesystem::path test_runtime_dir() {
  static const std::filesystem::path dir = [] {
    auto path = std::filesystem::temp_directory_path() /
                ("velmora_capture_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
    static const std::filesystem::path removed = path;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(removed, ec);
    });
    return path;
  }();
  return dir;
}

struct ScreenFixture {
  MemoryShell shell;

  // On a manual clock unless another (such as a subclass of it) is given.
  explicit ScreenFixture(bool with_windows = true,
                         std::shared_ptr<velmora_shell::Clock> clock =
                             std::make_shared<velmora_shell::memory::ManualClock>())
      : shell(std::move(clock)) {
    test_runtime_dir();
    velmora_shell::ShellBuilder builder;
    builder.manage(std::make_shared<OcrState>());
    builder.manage(std::make_shared<MonitorState>());
    builder.manage(std::make_shared<LoginFlowState>());
    velmora_shell::AppContext context;
    if (with_windows) {
      context.windows = {window("main", 800, 600), window("snipper", 1920, 1080),
                         window("popup", 300, 200), window("translation_overlay", 420, 150)};
    }
    if (!shell.run(std::move(builder), std::move(context)).ok()) std::abort();
  }

  MonitorState& monitor_state() { return shell.state<MonitorState>(); }

  // Monitors with pictures made by pattern_picture (seed = index).
  void set_monitors(const std::vector<FakeMonitor>& monitors) {
    shell.set_monitors(monitors);
    for (size_t i = 0; i < monitors.size(); ++i) {
      const CaptureMonitor& m = monitors[i].monitor;
      shell.set_capture(m.name, pattern_picture(m.width, m.height, uint32_t(i)));
    }
  }

  void put_snipper_on(const FakeMonitor& monitor) {
    shell.set_window_monitor("snipper",
                             WindowMonitor{{monitor.monitor.x, monitor.monitor.y},
                                           {monitor.monitor.width, monitor.monitor.height},
                                           monitor.scale_factor});
  }

  // "event:<name>" and "<window>.<operation>(<args>)" of every record, in order.
  std::vector<std::string> trail() const {
    std::vector<std::string> out;
    for (const Record& r : shell.records()) {
      if (r.kind == RecordKind::Event) {
        out.push_back("event:" + r.subject);
      } else {
        out.push_back(r.subject + "." + r.operation + "(" + r.arguments + ")");
      }
    }
    return out;
  }
};

}  // namespace velmora::testing
