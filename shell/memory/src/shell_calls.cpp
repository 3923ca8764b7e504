// The in-memory shell's calls in and out: commands as pages invoke them, the URL opener,
// the shortcut and the tray.
#include "velmora_shell/memory_shell.h"

namespace velmora_shell::memory {

namespace {

// Modifiers come out in a fixed order whatever order they were combined in, so equal shortcuts
// give equal records: Alt with Q is "Alt+Q".
std::string shortcut_text(const Shortcut& shortcut) {
  std::string text;
  auto bits = uint32_t(shortcut.modifiers);
  if (bits & uint32_t(Modifier::Control)) text += "Control+";
  if (bits & uint32_t(Modifier::Alt)) text += "Alt+";
  if (bits & uint32_t(Modifier::Shift)) text += "Shift+";
  if (bits & uint32_t(Modifier::Super)) text += "Super+";
  return text + shortcut.key;
}

}  // namespace

// Runs the handler on the calling thread and returns the pending reply, which may be resolved
// already or be resolved later by whoever kept the call's resolve function.
std::shared_ptr<PendingReply> MemoryShell::invoke_async(std::string_view window_label,
                                                        std::string_view name, CommandArgs args) {
  auto pending = std::make_shared<PendingReply>();
  CommandHandler handler;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock and run after it is released, so that a handler can call shell methods
    // that take the lock.
    handler = command_handler_;
  }
  // The callback shares ownership of the pending reply, so a handler may copy it and answer from
  // another thread after this call has returned.
  CommandCall call{*this, std::string(window_label), std::string(name), std::move(args),
                   [pending](CommandReply reply) { pending->resolve(std::move(reply)); }};
  bool handled = false;
  // Starts as true and is cleared by the guarded function's last statement, so it stays true
  // exactly when the handler threw.
  bool threw = true;
  guard("command " + std::string(name), [&] {
    handled = handler && handler(call);
    threw = false;
  });
  // A handler that answered and then threw keeps its answer. One that returned true without
  // answering is left pending, as it may answer later. An unset handler counts as not found.
  if (threw && !pending->ready()) {
    pending->resolve(CommandReply::failure("Command " + std::string(name) + " failed"));
  } else if (!threw && !handled) {
    pending->resolve(CommandReply::failure("Command " + std::string(name) + " not found"));
  }
  return pending;
}

CommandReply MemoryShell::invoke(std::string_view window_label, std::string_view name,
                                 CommandArgs args, std::chrono::milliseconds timeout) {
  auto pending = invoke_async(window_label, name, std::move(args));
  // The clock starts after the handler has returned, so its own running time is not counted. With
  // a zero timeout only an answer already given is seen.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pending->ready() && std::chrono::steady_clock::now() < deadline) {
    // The main queue is pumped between short waits, because the reply may depend on work posted to
    // it while this call blocks.
    run_main_queue();
    pending->wait(std::chrono::milliseconds(2));
  }
  // Picks up a reply that arrived between the last check and the deadline.
  auto reply = pending->wait(std::chrono::milliseconds(0));
  if (!reply) return CommandReply::failure("no reply");
  return *reply;
}

Status MemoryShell::open_url(const std::string& url) {
  std::lock_guard lock(mutex_);
  // A refused URL is neither listed nor recorded.
  if (open_url_failure_) return Status::failure(*open_url_failure_);
  opened_urls_.push_back(url);
  records_.push_back({RecordKind::App, "app", "open_url", url});
  return {};
}

Status MemoryShell::open_url_watched(const std::string& url,
                                     std::function<void(std::string)> failed) {
  // Called before locking, since open_url takes the lock itself. A refused URL is reported by the
  // status alone and its watcher is not kept.
  Status opened = open_url(url);
  if (opened && failed) {
    std::lock_guard lock(mutex_);
    open_url_watchers_.push_back(std::move(failed));
  }
  return opened;
}

void MemoryShell::end_opened_urls_with_failure(const std::string& text) {
  std::vector<std::function<void(std::string)>> watchers;
  {
    std::lock_guard lock(mutex_);
    // Swapping empties the list, so a watcher is told at most once. The calls run unlocked, and a
    // watcher added by one of them lands in the new list for the next round.
    watchers.swap(open_url_watchers_);
  }
  for (auto& failed : watchers) failed(text);
}

void MemoryShell::fail_open_url(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  open_url_failure_ = std::move(text);
}

std::vector<std::string> MemoryShell::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_urls_;
}

Status MemoryShell::register_shortcut(const Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  // A refused shortcut is not added, so pressing it later returns false.
  if (shortcut_failure_) return Status::failure(*shortcut_failure_);
  shortcuts_.push_back(shortcut);
  records_.push_back({RecordKind::App, "app", "register_shortcut", shortcut_text(shortcut)});
  return {};
}

void MemoryShell::fail_shortcut_registration(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  shortcut_failure_ = std::move(text);
}

std::vector<Shortcut> MemoryShell::registered_shortcuts() const {
  std::lock_guard lock(mutex_);
  return shortcuts_;
}

// The result says whether the shortcut is registered, not whether a handler ran: without a handler
// it is still true.
bool MemoryShell::press_shortcut(const Shortcut& shortcut, ShortcutState state) {
  ShortcutHandler handler;
  {
    std::lock_guard lock(mutex_);
    bool registered = false;
    for (const auto& s : shortcuts_) registered = registered || s == shortcut;
    if (!registered) return false;
    handler = shortcut_handler_;
  }
  if (handler) {
    guard("shortcut", [&] { handler(*this, ShortcutEvent{shortcut, state}); });
  }
  return true;
}

Status MemoryShell::create_tray(TraySpec spec) {
  std::lock_guard lock(mutex_);
  if (tray_failure_) return Status::failure(*tray_failure_);
  std::string ids;
  // The ids must be joined before the spec is moved away below. Items "show" and "quit" are
  // recorded as "show,quit".
  for (const auto& item : spec.menu) ids += (ids.empty() ? "" : ",") + item.id;
  // A second call replaces the earlier tray along with its handlers.
  tray_ = std::move(spec);
  records_.push_back({RecordKind::App, "app", "create_tray", ids});
  return {};
}

void MemoryShell::fail_tray(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  tray_failure_ = std::move(text);
}

bool MemoryShell::has_tray() const {
  std::lock_guard lock(mutex_);
  return tray_.has_value();
}

std::optional<TraySpec> MemoryShell::tray() const {
  std::lock_guard lock(mutex_);
  return tray_;
}

void MemoryShell::click_tray_menu(const std::string& item_id) {
  std::function<void(AppHandle&, const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    // The id is passed on without checking it against the menu. Without a tray the click does
    // nothing.
    if (tray_) handler = tray_->on_menu;
  }
  if (handler) guard("tray menu", [&] { handler(*this, item_id); });
}

void MemoryShell::fire_tray_icon(const TrayIconEvent& event) {
  std::function<void(AppHandle&, const TrayIconEvent&)> handler;
  {
    std::lock_guard lock(mutex_);
    if (tray_) handler = tray_->on_icon;
  }
  if (handler) guard("tray icon", [&] { handler(*this, event); });
}

}  // namespace velmora_shell::memory
