// The store in the user's keyring through libsecret: one password item per key in the default
// collection, found by the attribute "key" under the application's schema. libsecret's *_sync
// calls talk D-Bus and may wait for an unlock prompt, hence the worker-thread rule.
#include <gio/gio.h>
#include <libsecret/secret.h>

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

std::string error_text(GError* error, const char* what) {
  std::string text = std::string("secret service: ") + what;
  if (error != nullptr) {
    text += ": ";
    text += error->message;
    g_error_free(error);
  }
  return text;
}

class SecretServiceStore final : public SecretStore {
 public:
  std::string_view backend() const override { return "secret-service"; }

  Expected<std::optional<std::string>> get(const std::string& key) override {
    GError* error = nullptr;
    gchar* value =
        secret_password_lookup_sync(session_schema(), nullptr, &error, "key", key.c_str(), nullptr);
    if (error != nullptr) {
      return Expected<std::optional<std::string>>::failure(error_text(error, "lookup failed"));
    }
    if (value == nullptr) return std::optional<std::string>();
    std::string text(value);
    secret_password_free(value);
    return std::optional<std::string>(std::move(text));
  }

  Status set(const std::string& key, const std::string& value) override {
    GError* error = nullptr;
    const std::string label = "Velmora OCR: " + key;
    const gboolean stored =
        secret_password_store_sync(session_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                   value.c_str(), nullptr, &error, "key", key.c_str(), nullptr);
    if (!stored) return Status::failure(error_text(error, "store failed"));
    return {};
  }

  Status remove(const std::string& key) override {
    GError* error = nullptr;
    secret_password_clear_sync(session_schema(), nullptr, &error, "key", key.c_str(), nullptr);
    if (error != nullptr) return Status::failure(error_text(error, "remove failed"));
    return {};  // nothing to remove is fine
  }
};

}  // namespace

bool secret_service_running() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    g_clear_error(&error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

std::unique_ptr<SecretStore> open_secret_service_store() {
  return std::make_unique<SecretServiceStore>();
}

std::unique_ptr<SecretStore> open_secret_store() {
  if (secret_service_running()) return open_secret_service_store();
  return open_file_store(default_file_store_folder());
}

}  // namespace velmora_shell::store
