#pragma once

#include <string>

namespace velmora_desktop {

// What the tray's protocols hand to the icon's owner: the user's clicks and menu choices.
class TrayInput {
 public:
  virtual void activate() = 0;  // the left click
  // The right click, with the menu to pop up at (x, y) of the screen, or at the pointer when
  // both are 0.
  virtual void context_menu_at(int x, int y) = 0;
  virtual void secondary_activate() = 0;  // the middle click
  virtual void choose(const std::string& item_id) = 0;

 protected:
  ~TrayInput() = default;
};

}  // namespace velmora_desktop
