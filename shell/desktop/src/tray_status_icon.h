#pragma once

#include <memory>

#include "object_id.h"
#include "tray_input.h"
#include "velmora_shell/shell.h"

namespace velmora_desktop {

// The tray icon in an XEmbed system tray (a GtkStatusIcon), where no StatusNotifierItem host
// runs: its left click activates, its right click asks for the menu at the pointer.
class StatusIcon {
 public:
  // None when the icon holds no whole picture.
  static std::unique_ptr<StatusIcon> show(const velmora_shell::RgbaIcon& icon, TrayInput& input);
  explicit StatusIcon(GRef<GObject> icon) : icon_(std::move(icon)) {}
  // Leaves the tray (a StatusNotifierItem host has taken the icon).
  void hide();

 private:
  GRef<GObject> icon_;
  SignalConnection activate_, popup_menu_;
};

}  // namespace velmora_desktop
