#pragma once

#include <memory>
#include <vector>

#include "signal_connection.h"
#include "tray_input.h"
#include "velmora_shell/shell.h"

typedef struct _DbusmenuServer DbusmenuServer;

namespace velmora_desktop {

// The tray's menu exported on the session bus as com.canonical.dbusmenu (through
// libdbusmenu-glib), for a StatusNotifierItem host to show. Item n of the list has the id
// n + 1; a click on an enabled item reaches `input` as its choice.
class ExportedMenu {
 public:
  static constexpr const char* kPath = "/MenuBar";

  ExportedMenu(const std::vector<velmora_shell::TrayMenuItem>& items, TrayInput& input);
  ~ExportedMenu();
  ExportedMenu(const ExportedMenu&) = delete;
  ExportedMenu& operator=(const ExportedMenu&) = delete;

 private:
  std::vector<velmora_shell::TrayMenuItem> items_;
  TrayInput& input_;
  GRef<DbusmenuServer> server_;
  std::vector<SignalConnection> clicks_;
};

}  // namespace velmora_desktop
