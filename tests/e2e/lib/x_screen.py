"""What the X server shows, and input as the user gives it, straight through Xlib (ctypes):
no process per call, so the benchmark can time them to the millisecond.

- XScreen.pixels(x, y, w, h): the screen's RGB bytes in that rectangle (root window, with
  every window mapped over it).
- XScreen.viewable(xid): whether a window is mapped and shown; XScreen.origin(xid): where it is.
- XScreen.button(down), XScreen.move(x, y), XScreen.key(keysym, down): input through the XTest
  extension.
"""

import ctypes
import subprocess

_ZPIXMAP = 2
_ALL_PLANES = ctypes.c_ulong(~0 & 0xFFFFFFFFFFFFFFFF)


class _XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
        ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
        ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
    ]


class _XWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
        ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
        ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
        ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
        ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
        ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
        ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p),
    ]


_IS_VIEWABLE = 2


class XScreen:
    def __init__(self, display_name=None):
        self._x = ctypes.CDLL("libX11.so.6")
        self._x.XOpenDisplay.restype = ctypes.c_void_p
        self._x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self._x.XDefaultRootWindow.restype = ctypes.c_ulong
        self._x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self._x.XGetImage.restype = ctypes.POINTER(_XImage)
        self._x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                      ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self._x.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
        self._x.XFlush.argtypes = [ctypes.c_void_p]
        self._x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self._dpy = self._x.XOpenDisplay(display_name.encode() if display_name else None)
        if not self._dpy:
            raise OSError("cannot open the X display")
        self._root = self._x.XDefaultRootWindow(self._dpy)
        self._x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                                 ctypes.POINTER(_XWindowAttributes)]
        self._x.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                                  ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                                  ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong)]
        self._x.XStringToKeysym.restype = ctypes.c_ulong
        self._x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self._x.XKeysymToKeycode.restype = ctypes.c_ubyte
        self._x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self._tst = ctypes.CDLL("libXtst.so.6")
        self._tst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self._tst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self._tst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]

    def pixels(self, x, y, width, height):
        """RGB bytes, row by row, of the rectangle as the screen shows it now."""
        image = self._x.XGetImage(self._dpy, self._root, x, y, width, height, _ALL_PLANES, _ZPIXMAP)
        if not image:
            raise OSError("XGetImage failed")
        try:
            im = image.contents
            if im.bits_per_pixel != 32 or im.red_mask != 0xFF0000 or im.blue_mask != 0xFF:
                raise OSError(f"unexpected screen format: {im.bits_per_pixel} bits, red mask {im.red_mask:#x}")
            raw = ctypes.string_at(im.data, im.bytes_per_line * im.height)
            if im.bytes_per_line != width * 4:
                raw = b"".join(raw[r * im.bytes_per_line: r * im.bytes_per_line + width * 4] for r in range(height))
            out = bytearray(width * height * 3)  # BGRX in memory to RGB
            out[0::3], out[1::3], out[2::3] = raw[2::4], raw[1::4], raw[0::4]
            return bytes(out)
        finally:
            self._x.XDestroyImage(image)

    def move(self, x, y):
        self._tst.XTestFakeMotionEvent(self._dpy, -1, x, y, 0)
        self._x.XFlush(self._dpy)

    def button(self, down, number=1):
        self._tst.XTestFakeButtonEvent(self._dpy, number, 1 if down else 0, 0)
        self._x.XFlush(self._dpy)

    def viewable(self, xid):
        """Whether the window is mapped and all its ancestors too."""
        attributes = _XWindowAttributes()
        if not self._x.XGetWindowAttributes(self._dpy, xid, ctypes.byref(attributes)):
            raise OSError(f"no window {xid}")
        return attributes.map_state == _IS_VIEWABLE

    def origin(self, xid):
        """The window's top-left corner in root coordinates."""
        x, y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        if not self._x.XTranslateCoordinates(self._dpy, xid, self._root, 0, 0, ctypes.byref(x), ctypes.byref(y),
                                             ctypes.byref(child)):
            raise OSError(f"no window {xid}")
        return x.value, y.value

    def geometry(self, xid):
        """The window's place and size in root coordinates, as the X server has them."""
        attributes = _XWindowAttributes()
        if not self._x.XGetWindowAttributes(self._dpy, xid, ctypes.byref(attributes)):
            raise OSError(f"no window {xid}")
        x, y = self.origin(xid)
        return x, y, attributes.width, attributes.height

    def key(self, keysym, down):
        """A key by its keysym name ("Alt_L", "q", "Escape") pressed or released."""
        code = self._x.XKeysymToKeycode(self._dpy, self._x.XStringToKeysym(keysym.encode()))
        if code == 0:
            raise OSError(f"no key for {keysym}")
        self._tst.XTestFakeKeyEvent(self._dpy, code, 1 if down else 0, 0)
        self._x.XFlush(self._dpy)

    def close(self):
        if self._dpy:
            self._x.XCloseDisplay(self._dpy)
            self._dpy = None


class Picture:
    """A picture file's pixels (RGB, read through ImageMagick), to compare with the screen."""

    def __init__(self, path):
        size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True, check=True,
                              timeout=60).stdout.split()
        self.width, self.height = int(size[0]), int(size[1])
        self.rgb = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True, check=True,
                                  timeout=60).stdout
        if len(self.rgb) != self.width * self.height * 3:
            raise OSError(f"{path} did not convert to RGB")

    def area(self, x, y, width, height, factor=1.0):
        """The pixels of a rectangle, each channel times `factor` (0.6 under a 40 % black veil)."""
        out = bytearray()
        for row in range(y, y + height):
            start = (row * self.width + x) * 3
            out += self.rgb[start:start + width * 3]
        return bytes(out) if factor == 1.0 else bytes(round(v * factor) for v in out)


def shows(screen, picture, area, factor=1.0, tolerance=6):
    """Whether the screen shows `picture` (times `factor`) in `area` = (x, y, width, height)."""
    return mean_difference(screen.pixels(*area), picture.area(*area, factor=factor)) < tolerance


def mean_difference(a, b):
    """Mean absolute difference of two equally long byte strings."""
    if len(a) != len(b) or not a:
        raise ValueError("pictures of different sizes")
    return sum(abs(p - q) for p, q in zip(a, b)) / len(a)
