// The capture's pixel conversion, open to the library's tests.
#pragma once

#include <cstdint>

#include <X11/Xlib.h>

namespace velmora_x11::detail {

// XImage pixels (any depth the server gives) as `channels` (3 or 4) bytes per pixel: red,
// green, blue, and for 4 alpha 255; `dst` holds width * height of them. Unless `plain`, the
// usual 24-bit TrueColor takes a loop of its own, which must answer as the plain one does.
void convert_pixels(const XImage& image, const Visual* visual, int channels, uint8_t* dst,
                    bool plain);

}  // namespace velmora_x11::detail
