"""What the X server shows, and input as the user gives it, straight through Xlib (ctypes):
no process per call, so the benchmark can time them to the millisecond.

- XScreen.pixels(x, y, w, h): the screen's RGB bytes in that rectangle (root window, with
  every window mapped over it).
- XScreen.button(down) and XScreen.move(x, y): the pointer through the XTest extension.
"""

import ctypes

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
        self._tst = ctypes.CDLL("libXtst.so.6")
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

    def close(self):
        if self._dpy:
            self._x.XCloseDisplay(self._dpy)
            self._dpy = None


def mean_difference(a, b):
    """Mean absolute difference of two equally long byte strings."""
    if len(a) != len(b) or not a:
        raise ValueError("pictures of different sizes")
    return sum(abs(p - q) for p, q in zip(a, b)) / len(a)
