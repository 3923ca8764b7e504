// The protected per-user store that keeps the sign-in session across starts: text entries by
// key, read one at a time, written and removed one at a time or as one change.
//
//   auto store = velmora_shell::store::open_secret_store();   // on a worker thread
//   if (auto saved = store->set("korvani_api_token", token); !saved) log(saved.error());
//   auto token = store->get("korvani_api_token");            // Expected<optional<string>>
//   store->update({{"korvani_api_token", "t"}, {"korvani_api_token_expire_at", std::nullopt}});
//
// Where a Secret Service (GNOME Keyring, KWallet, KeePassXC) owns its name on the session bus,
// or can be started on it by D-Bus activation, entries live there through libsecret, outside
// any plain file. Otherwise they live in one JSON file of mode 0600 in a folder of mode 0700:
// <data folder>/Velmora OCR/store/session.json, the data folder being XDG_DATA_HOME when it is
// absolute, else ~/.local/share. When the Secret Service is used and that file holds entries
// (left by a run without it), they are moved into the keyring and the file is deleted.
//
// Blocking: every call may block, on D-Bus and, with a locked keyring, on an unlock prompt that
// waits for the user. Call the store from a worker thread, never from the main loop.
// Thread safety: a store may be used from several threads at once, and several processes may
// share the file: each change is made under a lock on the folder and replaces the file whole.
// Failures: every call answers a Status / Expected with a plain text; nothing throws.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora_shell/shell.h"

namespace velmora_shell::store {

// One entry of a change: the new value, or nothing to remove the entry.
struct StoreChange {
  std::string key;
  std::optional<std::string> value;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // "secret-service" or "file".
  virtual std::string_view backend() const = 0;
  // The entry's value; nothing when there is no such entry.
  virtual Expected<std::optional<std::string>> get(const std::string& key) = 0;
  // Creates or replaces the entry.
  virtual Status set(const std::string& key, const std::string& value) = 0;
  // Removes the entry; removing a missing entry succeeds.
  virtual Status remove(const std::string& key) = 0;
  // Makes the changes in order as one step: a locked keyring is asked to unlock once for all
  // of them, and when it stays locked none is made. The first failure ends the change.
  virtual Status update(const std::vector<StoreChange>& changes) = 0;
};

// <data folder>/Velmora OCR; empty when no home folder is known.
std::string program_data_folder();

// The file store's folder: <program data folder>/store; empty when no home folder is known.
std::string default_file_store_folder();

// Whether a Secret Service owns its name on the session bus right now.
bool secret_service_running();

// Whether a Secret Service runs or the session bus can start one on demand.
bool secret_service_available();

// The Secret Service store when one runs or can be started (with the entries of the file store
// in its default folder moved in), else the file store there. The choice is made once, here.
std::unique_ptr<SecretStore> open_secret_store();

// The Secret Service store, which also takes in the entries of the file store in `file_folder`:
// moved into the keyring (when the keyring holds none of their keys yet; else dropped) and the
// file deleted, at the first call that finds the file; a removal also removes the key from the
// file while the file is still there.
std::unique_ptr<SecretStore> open_keyring_store(std::string file_folder);

// The file store in `folder` (made with mode 0700 when missing; narrowed to 0700 when ours and
// wider; refused when it is a symbolic link or another user's).
std::unique_ptr<SecretStore> open_file_store(std::string folder);

// The Secret Service store, whether or not one runs (calls then fail with libsecret's text).
std::unique_ptr<SecretStore> open_secret_service_store();

}  // namespace velmora_shell::store
