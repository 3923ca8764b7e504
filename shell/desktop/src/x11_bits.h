// The few X11 calls the shell makes through GDK, kept apart: Xlib's macros (Status, None,
// Bool) clash with the shell interface's names.
#pragma once

#include <gdk/gdk.h>

#include <cstdint>

namespace velmora_desktop {

// The X server's current time, for requests that carry no event time of their own; 0 off X11.
uint32_t x_server_time(GdkWindow* window);

// The X window id, or 0 off X11.
uint64_t x_window_id(GdkWindow* window);

// Whether an XEmbed system tray holds its selection on the default screen.
bool xembed_tray_present();

}  // namespace velmora_desktop
