#include "capture/picture_shelf.h"

#include <atomic>
#include <utility>

namespace velmora {

std::shared_ptr<velmora_shell::PictureBytes> PictureShelf::take() {
  std::shared_ptr<velmora_shell::PictureBytes> buffer;
  {
    std::lock_guard lock(mutex_);
    // Held by the shelf alone, nobody can take another hold of it, so the count stays 1.
    for (auto& kept : kept_) {
      if (kept && kept.use_count() == 1) {
        buffer = std::move(kept);
        break;
      }
    }
  }
  if (!buffer) return std::make_shared<velmora_shell::PictureBytes>();
  // The last other holder's reads happen before this thread's writes.
  std::atomic_thread_fence(std::memory_order_acquire);
  return buffer;
}

void PictureShelf::put(std::shared_ptr<velmora_shell::PictureBytes> buffer) {
  std::shared_ptr<velmora_shell::PictureBytes> old;
  std::lock_guard lock(mutex_);
  old = std::exchange(kept_[1], std::exchange(kept_[0], std::move(buffer)));
}

}  // namespace velmora
