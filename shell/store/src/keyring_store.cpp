// The store's choice, and the keyring store that takes in what a run without a Secret Service
// left in the file: those entries are moved into the keyring and the file is deleted, so that
// no token stays in a plain file once a keyring is there.
#include <utility>

#include "file_entries.h"
#include "velmora_shell/secret_store.h"

namespace velmora_shell::store {

namespace {

class KeyringStore final : public SecretStore {
 public:
  explicit KeyringStore(std::string file_folder)
      : keyring_(open_secret_service_store()), file_folder_(std::move(file_folder)) {}

  std::string_view backend() const override { return "secret-service"; }

  Expected<std::optional<std::string>> get(const std::string& key) override {
    // Once per run on a read; a keyring that stays locked is tried again at the next write,
    // whose own unlock the user is then waiting for anyway.
    if (!tried_on_read_) {
      tried_on_read_ = true;
      take_in_file();
    }
    return keyring_->get(key);
  }

  Status set(const std::string& key, const std::string& value) override {
    return update({{key, value}});
  }

  Status remove(const std::string& key) override { return update({{key, std::nullopt}}); }

  Status update(const std::vector<StoreChange>& changes) override {
    if (changes.empty()) return {};
    // Unlocks first (the one prompt; an empty change only unlocks), so that moving the file
    // in and the change itself prompt no more.
    if (Status unlocked = keyring_->update({}); !unlocked) return unlocked;
    take_in_file();
    Status done = keyring_->update(changes);
    // The file could not be moved in: what is removed goes from there too.
    if (detail::file_store_exists(file_folder_)) {
      std::vector<StoreChange> removals;
      for (const StoreChange& c : changes) {
        if (!c.value) removals.push_back(c);
      }
      if (Status cleared = open_file_store(file_folder_)->update(removals); !cleared && done)
        return cleared;
    }
    return done;
  }

 private:
  // Moves the file's entries into the keyring and deletes the file. Entries that the keyring
  // holds already are newer than the file (written by a later run): then the file is dropped.
  void take_in_file() {
    if (!detail::file_store_exists(file_folder_)) return;
    auto entries = detail::read_file_store(file_folder_);
    if (!entries) return;
    std::vector<StoreChange> moves;
    for (const auto& [key, value] : entries.value()) {
      auto held = keyring_->get(key);
      if (!held) return;  // the keyring cannot answer now: the file stays until it can
      if (held.value()) {
        moves.clear();
        break;
      }
      moves.push_back({key, value});
    }
    if (!moves.empty() && !keyring_->update(moves)) return;
    // A file that cannot be deleted now is tried again at the next write.
    (void)detail::delete_file_store(file_folder_);
  }

  std::unique_ptr<SecretStore> keyring_;
  std::string file_folder_;
  bool tried_on_read_ = false;
};

}  // namespace

std::unique_ptr<SecretStore> open_keyring_store(std::string file_folder) {
  return std::make_unique<KeyringStore>(std::move(file_folder));
}

std::unique_ptr<SecretStore> open_secret_store() {
  if (secret_service_available()) return open_keyring_store(default_file_store_folder());
  return open_file_store(default_file_store_folder());
}

}  // namespace velmora_shell::store
