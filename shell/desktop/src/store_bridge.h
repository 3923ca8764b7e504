// The pages' road to the protected per-user store (__VELMORA__.store): get, set and remove by
// key, and update (several entries set or removed as one change), run one at a time and in the
// order asked on a worker thread of their own, since the store may block on D-Bus or on a keyring's
// unlock prompt. Neither keys' values nor the store's answers are logged.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "velmora_shell/shell.h"

namespace velmora_desktop {

// Whether `op` is one of the store's bridge calls ("store.get", "store.set", "store.remove",
// "store.update").
bool is_store_call(const std::string& op);

// Queues the call `message` ({op, key[, value]}, or {op: "store.update", changes: {key: text
// or null}}) and returns at once; `answer` is called once, from the store's thread: the value
// as a JSON string or null for get, null for the others, or the failure's text.
void serve_store_call(const nlohmann::json& message,
                      std::function<void(velmora_shell::CommandReply)> answer);

}  // namespace velmora_desktop
