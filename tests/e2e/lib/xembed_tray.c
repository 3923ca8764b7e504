/* A stand-in XEmbed system tray for end-to-end tests: owns _NET_SYSTEM_TRAY_S<screen>,
 * announces itself to the root window, and docks every icon that asks (reparented into a
 * 64 x 64 window of its own at the screen's top-left corner). Prints "docked <xid>" per icon,
 * flushed at once. Ends when killed. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <string.h>

/* Claims the tray selection for the default screen, then serves dock requests one at a time in an
   endless event loop. The selection must be owned before the MANAGER announcement goes out,
   because clients react to that message by looking up the owner and sending it their requests.
   Besides the lines for docked icons, it prints "tray <xid>" once when it is ready. */
#define SYSTEM_TRAY_REQUEST_DOCK 0
#define XEMBED_EMBEDDED_NOTIFY 0

int main(void) {
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "xembed-tray: no display\n");
    return 1;
  }
  int screen = DefaultScreen(d);
  Window root = RootWindow(d, screen);
  char name[64];
  /* The selection name carries the screen number: screen 0 gives _NET_SYSTEM_TRAY_S0. */
  snprintf(name, sizeof name, "_NET_SYSTEM_TRAY_S%d", screen);
  Atom selection = XInternAtom(d, name, False);
  Atom opcode = XInternAtom(d, "_NET_SYSTEM_TRAY_OPCODE", False);
  Atom manager = XInternAtom(d, "MANAGER", False);
  Atom xembed = XInternAtom(d, "_XEMBED", False);
  Atom orientation = XInternAtom(d, "_NET_SYSTEM_TRAY_ORIENTATION", False);

  XSetWindowAttributes attrs;
  /* Keeps a window manager from moving or framing the window, so it stays at 0, 0. */
  attrs.override_redirect = True;
  attrs.background_pixel = WhitePixel(d, screen);
  Window tray = XCreateWindow(d, root, 0, 0, 64, 64, 0, CopyFromParent, InputOutput, CopyFromParent,
                              CWOverrideRedirect | CWBackPixel, &attrs);
  /* Xlib takes format 32 property data as an array of long, even where long has 64 bits, so an int
     would not do here. */
  long horizontal = 0;
  XChangeProperty(d, tray, orientation, XA_CARDINAL, 32, PropModeReplace,
                  (unsigned char*)&horizontal, 1);
  XMapWindow(d, tray);
  XSetSelectionOwner(d, selection, tray, CurrentTime);
  /* XSetSelectionOwner returns no result of its own; asking for the owner is how a failed claim
     shows. */
  if (XGetSelectionOwner(d, selection) != tray) {
    fprintf(stderr, "xembed-tray: cannot own %s\n", name);
    return 1;
  }
  XClientMessageEvent announce;
  memset(&announce, 0, sizeof announce);
  announce.type = ClientMessage;
  announce.window = root;
  announce.message_type = manager;
  announce.format = 32;
  announce.data.l[0] = CurrentTime;
  announce.data.l[1] = (long)selection;
  announce.data.l[2] = (long)tray;
  /* StructureNotifyMask on the root window is the mask under which clients waiting for a tray
     listen for this message. */
  XSendEvent(d, root, False, StructureNotifyMask, (XEvent*)&announce);
  XFlush(d);
  printf("tray %lu\n", (unsigned long)tray);
  fflush(stdout);

  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    /* In a request l[1] holds the operation and l[2] the icon's window; other client messages and
       operations are ignored. */
    if (e.type == ClientMessage && e.xclient.message_type == opcode &&
        e.xclient.data.l[1] == SYSTEM_TRAY_REQUEST_DOCK) {
      Window icon = (Window)e.xclient.data.l[2];
      /* Each icon goes to the same corner at 32 x 32, so a later one covers an earlier one. */
      XReparentWindow(d, icon, tray, 0, 0);
      XResizeWindow(d, icon, 32, 32);
      XMapWindow(d, icon);
      XClientMessageEvent notify;
      memset(&notify, 0, sizeof notify);
      notify.type = ClientMessage;
      notify.window = icon;
      notify.message_type = xembed;
      notify.format = 32;
      notify.data.l[0] = CurrentTime;
      notify.data.l[1] = XEMBED_EMBEDDED_NOTIFY;
      notify.data.l[2] = (long)tray;
      notify.data.l[3] = 0;
      /* With an empty event mask the server delivers the event to the client that created the icon
         window, whatever events it selected. */
      XSendEvent(d, icon, False, NoEventMask, (XEvent*)&notify);
      XFlush(d);
      printf("docked %lu\n", (unsigned long)icon);
      fflush(stdout);
    }
  }
}
