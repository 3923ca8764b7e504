// A command call's answer in the in-memory shell, possibly given later than the handler's
// return (MemoryShell::invoke_async). Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "velmora_shell/shell.h"

namespace velmora_shell::memory {

class PendingReply {
 public:
  bool ready() const;
  // Waits (real time) for the answer; nothing on timeout.
  std::optional<CommandReply> wait(
      std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
  // How often the handler answered: the first answer counts, the later ones only here.
  int times_resolved() const;

 private:
  friend class MemoryShell;
  void resolve(CommandReply reply);
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::optional<CommandReply> reply_;
  int resolved_ = 0;
};

}  // namespace velmora_shell::memory
