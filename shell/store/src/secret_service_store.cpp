// The store in the user's keyring through libsecret: one password item per key in the default
// collection, found by the attribute "key" under the application's schema. libsecret's *_sync
// calls talk D-Bus and may wait for an unlock prompt, hence the worker-thread rule. A locked
// collection prompts for every write made on its own, so a change unlocks it once first.
#include <gio/gio.h>
#include <libsecret/secret.h>

#include <memory>

#include "velmora_shell/secret_store.h"

namespace velmora_shell::store {

namespace {

const SecretSchema* session_schema() {
  static const SecretSchema schema = {"com.korvani.app.Session",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// A password that libsecret answered: wiped and freed by libsecret's own release.
struct PasswordRelease {
  void operator()(gchar* password) const { secret_password_free(password); }
};
using Password = std::unique_ptr<gchar, PasswordRelease>;

std::string error_text(const GError* error, const char* what) {
  std::string text = std::string("secret service: ") + what;
  if (error != nullptr) {
    text += ": ";
    text += error->message;
  }
  return text;
}

// Unlocks the default collection when it is locked: one prompt. A missing default collection
// is left to the first write, which makes it.
Status unlock_default_collection() {
  g_autoptr(GError) error = nullptr;
  g_autoptr(SecretService) service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (service == nullptr) return Status::failure(error_text(error, "not reachable"));
  g_autoptr(SecretCollection) collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  if (error != nullptr)
    return Status::failure(error_text(error, "the default keyring cannot be read"));
  if (collection == nullptr || !secret_collection_get_locked(collection)) return {};
  // The list holds no reference of its own to the collection; what comes back unlocked does.
  g_autoptr(GList) objects = g_list_append(nullptr, collection);
  g_autolist(GObject) unlocked = nullptr;
  const gint count = secret_service_unlock_sync(service, objects, nullptr, &unlocked, &error);
  if (error != nullptr) return Status::failure(error_text(error, "unlock failed"));
  if (count < 1) return Status::failure("secret service: the keyring stayed locked");
  return {};
}

class SecretServiceStore final : public SecretStore {
 public:
  std::string_view backend() const override { return "secret-service"; }

  Expected<std::optional<std::string>> get(const std::string& key) override {
    g_autoptr(GError) error = nullptr;
    Password value(secret_password_lookup_sync(session_schema(), nullptr, &error, "key",
                                               key.c_str(), nullptr));
    if (error != nullptr) {
      return Expected<std::optional<std::string>>::failure(error_text(error, "lookup failed"));
    }
    if (value == nullptr) return std::optional<std::string>();
    return std::optional<std::string>(std::string(value.get()));
  }

  Status set(const std::string& key, const std::string& value) override {
    g_autoptr(GError) error = nullptr;
    const std::string label = "Velmora OCR: " + key;
    const gboolean stored =
        secret_password_store_sync(session_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                   value.c_str(), nullptr, &error, "key", key.c_str(), nullptr);
    if (!stored) return Status::failure(error_text(error, "store failed"));
    return {};
  }

  Status remove(const std::string& key) override {
    g_autoptr(GError) error = nullptr;
    secret_password_clear_sync(session_schema(), nullptr, &error, "key", key.c_str(), nullptr);
    if (error != nullptr) return Status::failure(error_text(error, "remove failed"));
    return {};  // nothing to remove is fine
  }

  // An empty change only unlocks.
  Status update(const std::vector<StoreChange>& changes) override {
    if (Status unlocked = unlock_default_collection(); !unlocked) return unlocked;
    for (const StoreChange& c : changes) {
      Status done = c.value ? set(c.key, *c.value) : remove(c.key);
      if (!done) return done;
    }
    return {};
  }
};

// Asks the bus daemon `method` with one name argument or none; the reply, or null.
GVariant* ask_bus(GDBusConnection* bus, const char* method, GVariant* arguments,
                  const GVariantType* reply_type) {
  return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", method, arguments, reply_type,
                                     G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
}

constexpr const char* kSecretsName = "org.freedesktop.secrets";

GDBusConnection* session_bus() {
  return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}

bool name_owned(GDBusConnection* bus) {
  g_autoptr(GVariant) reply =
      ask_bus(bus, "NameHasOwner", g_variant_new("(s)", kSecretsName), G_VARIANT_TYPE("(b)"));
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  return owned != FALSE;
}

bool name_activatable(GDBusConnection* bus) {
  g_autoptr(GVariant) reply = ask_bus(bus, "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"));
  if (reply == nullptr) return false;
  g_autoptr(GVariant) names = g_variant_get_child_value(reply, 0);
  const gsize count = g_variant_n_children(names);
  for (gsize i = 0; i < count; ++i) {
    g_autoptr(GVariant) name = g_variant_get_child_value(names, i);
    if (g_strcmp0(g_variant_get_string(name, nullptr), kSecretsName) == 0) return true;
  }
  return false;
}

}  // namespace

bool secret_service_running() {
  g_autoptr(GDBusConnection) bus = session_bus();
  return bus != nullptr && name_owned(bus);
}

bool secret_service_available() {
  g_autoptr(GDBusConnection) bus = session_bus();
  return bus != nullptr && (name_owned(bus) || name_activatable(bus));
}

std::unique_ptr<SecretStore> open_secret_service_store() {
  return std::make_unique<SecretServiceStore>();
}

}  // namespace velmora_shell::store
