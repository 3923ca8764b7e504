/*
 * Holds the answer to one command under a mutex and wakes waiters when it arrives; the first reply
 * stands, later ones are merely counted, and a wait that times out returns nothing.
 */
#include "velmora_shell/pending_reply.h"

namespace velmora_shell::memory {

bool PendingReply::ready() const {
  std::lock_guard lock(mutex_);
  return reply_.has_value();
}

std::optional<CommandReply> PendingReply::wait(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return reply_.has_value(); });
  return reply_;
}

int PendingReply::times_resolved() const {
  std::lock_guard lock(mutex_);
  return resolved_;
}

void PendingReply::resolve(CommandReply reply) {
  std::lock_guard lock(mutex_);
  ++resolved_;
  if (!reply_) reply_.emplace(std::move(reply));
  changed_.notify_all();
}

}  // namespace velmora_shell::memory
