// An input stream over bytes in memory for the page schemes' answers. WebKit reads an answer
// 8 KiB at a time, one read per turn of the main loop when each read completes in a later
// turn, as a GMemoryInputStream's do: an 8 MB frozen picture then takes a thousand turns of a
// busy main loop to reach its page. This stream completes most reads at once, inside the
// call, and lets the main loop turn once after each run of them, so that a large answer takes
// a few dozen turns and the loop still serves its other sources in between.
#pragma once

#include <gio/gio.h>

namespace velmora_desktop {

// A new stream (full reference) over `bytes` (the stream takes a reference of its own).
GInputStream* bytes_stream_new(GBytes* bytes);

}  // namespace velmora_desktop
