// capture-bench [--runs N] [--pause-ms N] [--traces]
// Times two roads of the back end on the in-memory shell with the system clock:
//   press  : handle_capture_shortcut (Alt+Q) → the "freeze_screen" event (capture of the
//            whole 1920 x 1080 monitor, the preview BMP written, the event sent);
//   selection: on_snipped for a 600 x 200 selection → the "ocr_popup_result" event (the
//            repaint pause after hiding the selection window, capture, recognition with the
//            standard models).
// With DISPLAY set the monitors and captures come from that X server (through velmora_x11)
// showing the screen fixture in a window; without it from an in-memory picture of the
// fixture. Prints one JSON line per road: median, minimum and maximum in milliseconds;
// --traces keeps the program's timing trace lines (standard error), one per step. --pause-ms
// waits that long before each press (memory freed between presses may then be given back to
// the system, as between a user's presses). In a build with the test hook, one more line gives
// the median time from the handler to each stage mark of the press (the marks go to the file
// VELMORA_STAGE_LOG names, else to one of its own).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/capture_workers.h"
#include "engine/engine_loading.h"
#include "image/codec.h"
#include "selection/selection_task.h"
#include "startup/setup.h"
#include "startup/states.h"
#include "velmora_shell/memory_shell.h"
#include "velmora_x11/x11.h"

#include <X11/Xlib.h>  // after the shell's headers (Xlib's macros)
#include <X11/Xutil.h>

namespace {

using Clock = std::chrono::steady_clock;
using velmora_shell::CaptureMonitor;
using velmora_shell::RgbaImage;

// The in-memory shell that notes when each event was sent, and that reads the screen through
// the X11 layer when asked to.
class BenchShell : public velmora_shell::memory::MemoryShell {
 public:
  explicit BenchShell(bool x11)
      : MemoryShell(std::make_shared<velmora_shell::SystemClock>()), x11_(x11) {}

  void emit(std::string_view event, velmora_shell::JsonText payload) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sent_[std::string(event)].push_back(Clock::now());
    }
    changed_.notify_all();
    MemoryShell::emit(event, std::move(payload));
  }
  // Waits for the `count`-th event of that name; its time.
  Clock::time_point wait_for(const std::string& event, size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return sent_[event].size() >= count; });
    return sent_[event][count - 1];
  }

  velmora_shell::Expected<std::vector<CaptureMonitor>> capture_monitors() override {
    if (!x11_) return MemoryShell::capture_monitors();
    return velmora_x11::list_monitors();
  }
  velmora_shell::Expected<RgbaImage> capture_monitor(const CaptureMonitor& m) override {
    if (!x11_) return MemoryShell::capture_monitor(m);
    return velmora_x11::capture_rect(m.x, m.y, m.width, m.height);
  }
  velmora_shell::Expected<RgbaImage> capture_monitor_reusing(
      const CaptureMonitor& m, velmora_shell::PictureBytes buffer) override {
    if (!x11_) return MemoryShell::capture_monitor_reusing(m, std::move(buffer));
    return velmora_x11::capture_rect(m.x, m.y, m.width, m.height, std::move(buffer));
  }
  velmora_shell::Expected<velmora_shell::RgbCapture> capture_monitor_part(const CaptureMonitor& m,
                                                                          int64_t rx, int64_t ry,
                                                                          uint32_t pw,
                                                                          uint32_t ph) override {
    if (!x11_) return MemoryShell::capture_monitor_part(m, rx, ry, pw, ph);
    return velmora_x11::capture_monitor_part(m, rx, ry, pw, ph);
  }

 private:
  bool x11_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::vector<Clock::time_point>> sent_;
};

// The screen fixture shown in an override-redirect window at the origin.
class ScreenWindow {
 public:
  explicit ScreenWindow(const RgbaImage& picture) {
    dpy_ = XOpenDisplay(nullptr);
    if (dpy_ == nullptr) return;
    const int screen = DefaultScreen(dpy_);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.event_mask = ExposureMask;
    window_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, picture.width, picture.height, 0,
                            CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWEventMask, &a);
    XMapRaised(dpy_, window_);
    for (XEvent e; XNextEvent(dpy_, &e), e.type != Expose;) {
    }
    XImage* image = XCreateImage(dpy_, DefaultVisual(dpy_, screen), DefaultDepth(dpy_, screen),
                                 ZPixmap, 0, nullptr, picture.width, picture.height, 32, 0);
    image->data = static_cast<char*>(std::malloc(size_t(image->bytes_per_line) * picture.height));
    for (uint32_t y = 0; y < picture.height; ++y) {
      for (uint32_t x = 0; x < picture.width; ++x) {
        const uint8_t* p = picture.pixels.data() + (size_t(y) * picture.width + x) * 4;
        XPutPixel(image, int(x), int(y),
                  (unsigned long)p[0] << 16 | (unsigned long)p[1] << 8 | p[2]);
      }
    }
    GC gc = XCreateGC(dpy_, window_, 0, nullptr);
    XPutImage(dpy_, window_, gc, image, 0, 0, 0, 0, picture.width, picture.height);
    XFreeGC(dpy_, gc);
    XDestroyImage(image);
    XSync(dpy_, False);
  }
  ~ScreenWindow() {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }

 private:
  Display* dpy_ = nullptr;
  Window window_ = 0;
};

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// The stage marks written to `path` from `first_line` on, grouped by press (each starting at
// the handler's mark): for each stage the median of its time after the handler, in ms.
nlohmann::json press_stages(const std::string& path, size_t first_line) {
  std::ifstream in(path);
  std::string line;
  std::vector<std::map<std::string, double>> presses;
  std::vector<std::string> order;
  for (size_t n = 0; std::getline(in, line); ++n) {
    if (n < first_line) continue;
    const size_t space = line.rfind(' ');
    if (space == std::string::npos) continue;
    const std::string name = line.substr(0, space);
    const double at = std::strtod(line.c_str() + space + 1, nullptr);
    if (name == "handler") presses.emplace_back();
    if (presses.empty() || presses.back().count(name)) continue;
    if (std::find(order.begin(), order.end(), name) == order.end()) order.push_back(name);
    presses.back()[name] = at;
  }
  nlohmann::json out = nlohmann::json::array();
  for (const std::string& name : order) {
    std::vector<double> after;
    for (auto& p : presses) {
      if (p.count(name) && p.count("handler")) after.push_back((p[name] - p["handler"]) * 1000);
    }
    if (after.empty()) continue;
    std::sort(after.begin(), after.end());
    out.push_back({{"stage", name}, {"median_ms", after[after.size() / 2]}});
  }
  return out;
}

size_t line_count(const std::string& path) {
  std::ifstream in(path);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

void report(const char* road, const char* screen, std::vector<double> times, int out) {
  std::sort(times.begin(), times.end());
  const size_t n = times.size();
  const double median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
  nlohmann::json line = {
      {"road", road},        {"screen", screen},        {"runs", n},
      {"median_ms", median}, {"min_ms", times.front()}, {"max_ms", times.back()}};
  std::string text = line.dump() + "\n";
  ssize_t written = write(out, text.data(), text.size());
  (void)written;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 20;
  int pause_ms = 0;
  bool traces = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--pause-ms") == 0 && i + 1 < argc) {
      pause_ms = std::max(0, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--traces") == 0) {
      traces = true;
    } else {
      std::cerr << "usage: capture-bench [--runs N] [--pause-ms N] [--traces]\n";
      return 2;
    }
  }
  // Before the first mark, which opens the file.
  std::string stage_log = std::getenv("VELMORA_STAGE_LOG") ? std::getenv("VELMORA_STAGE_LOG") : "";
  if (stage_log.empty()) {
    stage_log = "/tmp/capture-bench-stages-" + std::to_string(getpid()) + ".log";
    setenv("VELMORA_STAGE_LOG", stage_log.c_str(), 1);
  }
  auto fixture = vorn_ocr_core::load_png(std::string(VORN_SOURCE_DIR) +
                                         "/tests/fixtures/bench_screen_1920x1080.png");
  if (!fixture) {
    std::cerr << "cannot read the screen fixture\n";
    return 1;
  }
  const auto& rgb = std::get<vorn_ocr_core::RgbImage>(fixture.value());
  RgbaImage screen{rgb.width, rgb.height, {}};
  screen.pixels.resize(size_t(rgb.width) * rgb.height * 4);
  for (size_t i = 0, n = size_t(rgb.width) * rgb.height; i < n; ++i) {
    std::copy_n(rgb.data.data() + i * 3, 3, screen.pixels.data() + i * 4);
    screen.pixels[i * 4 + 3] = 255;
  }

  const bool x11 = std::getenv("DISPLAY") != nullptr;
  std::unique_ptr<ScreenWindow> shown;
  if (x11) shown = std::make_unique<ScreenWindow>(screen);
  BenchShell shell(x11);
  velmora_shell::ShellBuilder builder;
  builder.manage(std::make_shared<velmora::OcrState>());
  builder.manage(std::make_shared<velmora::MonitorState>());
  builder.manage(std::make_shared<velmora::LoginFlowState>());
  velmora_shell::AppContext context;
  for (const char* label : {"main", "snipper", "popup"}) {
    velmora_shell::WindowSettings s;
    s.label = label;
    s.width = std::string(label) == "snipper" ? 1920 : 400;
    s.height = std::string(label) == "snipper" ? 1080 : 300;
    context.windows.push_back(s);
  }
  shell.set_monitors({{{"screen", 0, 0, 1920, 1080}, 1.0}});
  shell.set_capture("screen", screen);
  if (!shell.run(std::move(builder), std::move(context)).ok()) return 1;
  shell.set_window_monitor("snipper", velmora_shell::WindowMonitor{{0, 0}, {1920, 1080}, 1.0});

  std::cerr << "loading the standard models...\n";
  auto engine = velmora::load_ocr_engine(velmora::ModelSet::standard);
  if (!engine) {
    std::cerr << "the standard models did not load (run scripts/setup.sh)\n";
    return 1;
  }
  **shell.state<velmora::OcrState>().engine.lock() = std::move(*engine);

  // The trace lines go to standard output; the results to the original one.
  const int out = dup(STDOUT_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  dup2(traces ? STDERR_FILENO : null, STDOUT_FILENO);

  const char* where = x11 ? "x11" : "memory";
  const velmora_shell::Shortcut alt_q = velmora::capture_shortcut();
  std::vector<double> press;
  size_t marks_from = 0;
  for (int i = 0; i <= runs; ++i) {  // the first run warms up
    if (i == 1) marks_from = line_count(stage_log);
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    const auto t0 = Clock::now();
    velmora::handle_capture_shortcut(shell, alt_q, {alt_q, velmora_shell::ShortcutState::Pressed});
    const auto t1 = shell.wait_for("freeze_screen", size_t(i) + 1);
    shell.settle();
    if (i > 0) press.push_back(ms(t1 - t0));
  }
  report("press_to_freeze_screen", where, press, out);
  if (auto stages = press_stages(stage_log, marks_from); !stages.empty()) {
    const std::string text =
        nlohmann::json{{"road", "press_stages_after_handler"}, {"stages", stages}}.dump() + "\n";
    ssize_t written = write(out, text.data(), text.size());
    (void)written;
  }

  for (bool visible : {true, false}) {
    std::vector<double> selection;
    for (int i = 0; i <= runs; ++i) {
      if (visible) (void)shell.get_window("snipper")->show();
      const size_t before = shell.events("ocr_popup_result").size();
      const auto t0 = Clock::now();
      velmora::on_snipped(shell, 30, 40, 600, 200);
      const auto t1 = shell.wait_for("ocr_popup_result", before + 1);
      shell.settle();
      if (i > 0) selection.push_back(ms(t1 - t0));
    }
    report(visible ? "on_snipped_to_ocr_popup_result"
                   : "on_snipped_to_ocr_popup_result_no_repaint_pause",
           where, selection, out);
  }
  const auto texts = shell.events("ocr_popup_result");
  std::string last = texts.empty() ? "" : texts.back();
  last = "{\"recognised\":" + last + "}\n";
  ssize_t written = write(out, last.data(), last.size());
  (void)written;
  return 0;
}
