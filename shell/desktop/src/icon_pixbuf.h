#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "g_ref.h"
#include "velmora_shell/shell.h"

namespace velmora_desktop {

// The icon as a pixbuf (straight alpha), or none when it holds no whole picture.
GRef<GdkPixbuf> pixbuf_from_icon(const velmora_shell::RgbaIcon& icon);

}  // namespace velmora_desktop
