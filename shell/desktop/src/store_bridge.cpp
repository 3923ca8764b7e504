/*
 * Checks a page's store request on the caller's thread, then queues it for a single worker thread
 * that opens the store, runs the call and answers. A malformed request is answered at once, before
 * the function returns, and never reaches the queue. A well-formed one is copied into its task, so
 * the message need not outlive the call. The queue and the started flag are shared under one
 * mutex, while the store is touched by the worker thread alone.
 */
#include "store_bridge.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "velmora_shell/secret_store.h"

namespace velmora_desktop {

namespace {

using velmora_shell::CommandReply;
using velmora_shell::JsonText;

// One thread for every store call of the process: calls run in the order they were queued,
// so a page's set followed by its get reads what it wrote. The store itself is opened on
// that thread by the first call (finding out whether a Secret Service runs asks the bus).
class StoreWorker {
 public:
  static StoreWorker& instance() {
    // Never destroyed: the process ends through _exit, with the thread possibly blocked.
    static StoreWorker* worker = new StoreWorker();
    return *worker;
  }

  // The first post starts the thread. The flag is tested and set under the mutex, so two callers
  // arriving together cannot start two threads and lose the queue order.
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      if (!started_) {
        started_ = true;
        std::thread([this] { run(); }).detach();
      }
    }
    wake_.notify_one();
  }

  // Call this from a queued task only, as the opening takes no lock. If opening throws, the
  // pointer stays null and the next call tries again.
  velmora_shell::store::SecretStore& store() {
    if (!store_) store_ = velmora_shell::store::open_secret_store();
    return *store_;
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        // The predicate is checked before sleeping, so a task queued before the thread got here is
        // not missed, and a spurious wake-up goes back to waiting.
        wake_.wait(lock, [this] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Runs with the mutex released: a blocked store call delays the tasks behind it, but not the
      // threads that post.
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool started_ = false;
  std::unique_ptr<velmora_shell::store::SecretStore> store_;  // worker thread only
};

// The pointer leads into `message` and is good only as long as that lives; null stands for a
// missing field as well as for one that is no string.
const std::string* text_field(const nlohmann::json& message, const char* key) {
  auto it = message.find(key);
  if (it == message.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

CommandReply run_call(velmora_shell::store::SecretStore& store, const std::string& op,
                      const std::string& key, const std::string& value,
                      const std::vector<velmora_shell::store::StoreChange>& changes) {
  if (op == "store.update") {
    velmora_shell::Status done = store.update(changes);
    if (!done) return CommandReply::failure(done.error());
    return JsonText{"null"};
  }
  if (op == "store.get") {
    auto got = store.get(key);
    if (!got) return CommandReply::failure(got.error());
    // A key without an entry is a success answering null, not a failure.
    if (!got.value()) return JsonText{"null"};
    // Bytes that are not valid UTF-8 are replaced; the default handler would throw on them.
    return JsonText{nlohmann::json(*got.value())
                        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
  }
  // Only store.set and store.remove get this far, since serve_store_call has already refused other
  // names.
  velmora_shell::Status done = op == "store.set" ? store.set(key, value) : store.remove(key);
  if (!done) return CommandReply::failure(done.error());
  return JsonText{"null"};
}

// The changes of a "store.update" call: {key: text or null}; nothing when ill-formed.
std::optional<std::vector<velmora_shell::store::StoreChange>> changes_of(
    const nlohmann::json& message) {
  auto it = message.find("changes");
  if (it == message.end() || !it->is_object() || it->empty()) return std::nullopt;
  std::vector<velmora_shell::store::StoreChange> changes;
  for (auto entry = it->begin(); entry != it->end(); ++entry) {
    if (entry.key().empty()) return std::nullopt;
    if (entry.value().is_string())
      changes.push_back({entry.key(), entry.value().get<std::string>()});
    else if (entry.value().is_null())
      changes.push_back({entry.key(), std::nullopt});
    else
      return std::nullopt;
  }
  return changes;
}

}  // namespace

bool is_store_call(const std::string& op) {
  return op == "store.get" || op == "store.set" || op == "store.remove" || op == "store.update";
}

void serve_store_call(const nlohmann::json& message, std::function<void(CommandReply)> answer) {
  const std::string* op = text_field(message, "op");
  const std::string* key = text_field(message, "key");
  const std::string* value = text_field(message, "value");
  if (op == nullptr || !is_store_call(*op))
    return answer(CommandReply::failure("not a store call"));
  std::vector<velmora_shell::store::StoreChange> changes;
  if (*op == "store.update") {
    auto parsed = changes_of(message);
    if (!parsed)
      return answer(CommandReply::failure("store.update needs changes: keys with a text or null"));
    changes = std::move(*parsed);
  } else if (key == nullptr || key->empty()) {
    return answer(CommandReply::failure(*op + " needs a key"));
  }
  if (*op == "store.set" && value == nullptr)
    return answer(CommandReply::failure("store.set needs a text value"));
  StoreWorker& worker = StoreWorker::instance();
  // `op`, `key` and `value` point into the message, so the task takes copies. A null pointer
  // becomes an empty text, which run_call does not read for the calls that may lack it.
  worker.post([&worker, op = *op, key = key ? *key : std::string(),
               value = value ? *value : std::string(), changes = std::move(changes),
               answer = std::move(answer)] {
    CommandReply reply = CommandReply::failure("the protected store failed");
    try {
      reply = run_call(worker.store(), op, key, value, changes);
    } catch (const std::exception& e) {
      reply = CommandReply::failure(std::string("the protected store failed: ") + e.what());
    }
    answer(std::move(reply));
  });
}

}  // namespace velmora_desktop
