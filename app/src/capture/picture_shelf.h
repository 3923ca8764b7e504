// Picture-sized buffers kept from one Alt+Q to the next. A buffer of a whole screen (8 MB)
// that is freed goes back to the system, and on a virtual machine that reports free memory
// to its host, a new one costs a fault in the host on each of its 4 KiB pages (tens of
// milliseconds per buffer) on the road from the key press to the frozen picture. Kept and
// refilled, its pages stay the process's own.
#pragma once

#include <array>
#include <memory>
#include <mutex>

#include "velmora_shell/picture_bytes.h"

namespace velmora {

class PictureShelf {
 public:
  // A kept buffer that nobody else holds any more (its contents are stale), the one put back
  // last first, else a new empty one. Each take hands out its own buffer: two overlapping
  // captures never write into the same one.
  std::shared_ptr<velmora_shell::PictureBytes> take();
  // Keeps `buffer` for a later take; others (the shell, serving the preview) may still hold
  // it, and it is handed out again only once they have let go. The last two put back are
  // kept, so that a shell holding the last preview until the next one is made does not make
  // each capture take a new buffer.
  void put(std::shared_ptr<velmora_shell::PictureBytes> buffer);

 private:
  std::mutex mutex_;
  std::array<std::shared_ptr<velmora_shell::PictureBytes>, 2> kept_;  // the newest first
};

}  // namespace velmora
