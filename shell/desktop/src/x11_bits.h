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

// Sets the window's bounding shape on the X server at once: its top-left pixel alone, or (false)
// none, the whole window. False off X11, where nothing was done.
bool x_set_corner_shape(GdkWindow* window, bool corner_only);

// Whether an XEmbed system tray holds its selection on the default screen.
bool xembed_tray_present();

// A window's state as the X server holds it, which is what the window manager acted on: the
// atoms of _NET_WM_STATE, and whether the viewable window covers its monitor exactly.
struct XWindowState {
  bool above = false;       // _NET_WM_STATE_ABOVE
  bool fullscreen = false;  // _NET_WM_STATE_FULLSCREEN
  bool covers_monitor = false;
};
XWindowState x_window_state(GdkWindow* window);

// Calls `changed(data)` on the main thread for each report of the X server that its screen or
// its monitors have changed (RandR's screen-change, CRTC and output notifications: a mode
// changed, an output connected or taken away, the screen resized). A server without RandR
// reports nothing. Call once.
void x_watch_screen_changes(GdkDisplay* display, void (*changed)(gpointer data), gpointer data);

}  // namespace velmora_desktop
