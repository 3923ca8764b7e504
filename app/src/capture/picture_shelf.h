// Picture-sized buffers kept from one Alt+Q to the next. A buffer of a whole screen (8 MB)
// that is freed goes back to the system, and on a virtual machine that reports free memory
// to its host, a new one costs a fault in the host on each of its 4 KiB pages (tens of
// milliseconds per buffer) on the road from the key press to the frozen picture. Kept and
// refilled, its pages stay the process's own.
#pragma once

#include <memory>
#include <mutex>

#include "velmora_shell/picture_bytes.h"

namespace velmora {

class PictureShelf {
 public:
  // The buffer put back last when nobody else holds it any more (its contents are stale),
  // else a new empty one. Each take hands out its own buffer: two overlapping captures never
  // write into the same one.
  std::shared_ptr<velmora_shell::PictureBytes> take();
  // Keeps `buffer` for the next take; others (the shell, serving the preview) may still hold
  // it, and it is handed out again only once they have let go. Replaces the one kept before.
  void put(std::shared_ptr<velmora_shell::PictureBytes> buffer);

 private:
  std::mutex mutex_;
  std::shared_ptr<velmora_shell::PictureBytes> kept_;
};

}  // namespace velmora
