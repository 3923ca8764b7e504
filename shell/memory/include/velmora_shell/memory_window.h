// A window of the in-memory shell and its state as the shell holds it.
//
// The window is a view on the shell's record of it (WindowSlot): setters go through the
// shell, which applies them at once on its main thread and queues them from other threads,
// recording each as it takes effect; getters read the current state under the shell's lock
// from any thread. Every call fails once the window is closed or while a test makes it fail.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "velmora_shell/shell.h"

namespace velmora_shell::memory {

struct WindowState {
  WindowSettings settings;
  bool exists = true;  // false once closed
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool ignore_cursor_events = false;
  bool content_protected = false;
  PhysicalPosition position;
  PhysicalSize size;
};

class MemoryShell;
struct WindowSlot;

class MemoryWindow : public Window {
 public:
  MemoryWindow(MemoryShell& shell, std::string label);
  const std::string& label() const override { return label_; }

  Status show() override;
  Status hide() override;
  Status set_focus() override;
  Status minimize() override;
  Status center() override;
  Status set_size_logical(double width, double height) override;
  Status set_position_logical(double x, double y) override;
  Status set_position_physical(int32_t x, int32_t y) override;
  Status cover_monitor(const WindowMonitor& monitor) override;
  Status set_ignore_cursor_events(bool ignore) override;
  Status set_content_protected(bool enabled) override;

  Expected<PhysicalPosition> outer_position() const override;
  Expected<PhysicalSize> outer_size() const override;
  Expected<bool> is_visible() const override;
  Expected<std::optional<WindowMonitor>> current_monitor() const override;

  void on_window_event(std::function<void(WindowEvent&)> handler) override;

 private:
  std::string gone() const;
  // The getters' common road: the window's failure, else what `read` takes from its slot.
  template <class T, class Read>
  Expected<T> read_state(Read read) const;

  // The three below run with the shell's lock held.
  WindowSlot* live_slot() const;
  const std::optional<WindowMonitor>* fixed_monitor() const;
  double scale_locked(const WindowState& w) const;

  Status set(std::string operation, std::string args, std::function<void(WindowState&)> op);

  MemoryShell& shell_;
  std::string label_;
};

}  // namespace velmora_shell::memory
