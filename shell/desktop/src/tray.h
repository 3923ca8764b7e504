#pragma once

#include <memory>
#include <string>

#include "velmora_shell/shell.h"

namespace velmora_desktop {

class App;

// The tray icon: a StatusNotifierItem on the session bus with an exported menu, an XEmbed
// status icon where only such a tray exists, or one log line where neither does.
class Tray {
 public:
  static std::unique_ptr<Tray> create(App& app, velmora_shell::TraySpec spec,
                                      velmora_shell::Status& status);
  virtual ~Tray() = default;
  // What a left click, a right click and a menu item do (also used by the test hook).
  virtual void activate() = 0;
  virtual void context_menu() = 0;
  virtual void choose(const std::string& item_id) = 0;
  // Sends what the session bus still holds for us, before the process ends.
  virtual void flush() = 0;
};

}  // namespace velmora_desktop
