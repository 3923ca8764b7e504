// What the X tests need of a server besides the library under test: windows of known pixels,
// extra monitors, running the xdotool and helper programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velmora_shell/shell.h"

namespace velmora_x11::testing {

// The colour the pattern gives pixel (x, y) of a window.
struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};
Rgb pattern_pixel(int32_t x, int32_t y);

// An override-redirect window (no window manager moves it) showing pattern_pixel at each
// of its pixels (black all over when `black`), mapped and painted when the constructor returns.
class PatternWindow {
 public:
  PatternWindow(int32_t x, int32_t y, uint32_t width, uint32_t height, bool black = false);
  ~PatternWindow();
  PatternWindow(const PatternWindow&) = delete;
  PatternWindow& operator=(const PatternWindow&) = delete;
  uint64_t xid() const { return window_; }

 private:
  void* display_;
  uint64_t window_;
};

// Runs a command through the shell; answers its exit status.
int run(const std::string& command);

// Adds the two monitors "left" (0,0 1920x1080) and "right" (1920,0 1920x1080) to the server
// once (idempotent within one server).
void add_two_monitors();

}  // namespace velmora_x11::testing
