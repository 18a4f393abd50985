#include "desktop/src/account/secret_store.hpp"

#include <libsecret/secret.h>

namespace corvanel::desktop {

namespace {

// Entries carry the two attributes; the schema's name is not matched, so
// other clients (secret-tool) find them by the attributes alone.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "com.corvanel.linux.Entry",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"user", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

// Takes the error and gives its text.
Error taken(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "the secret store failed";
  if (error != nullptr) g_error_free(error);
  return Error(std::move(text));
}

// libsecret answers the lookup of a locked entry as none, with no error, and
// no prompt can unlock it without a display. An entry is missing only when
// the Secret Service's search finds it neither unlocked nor locked (its
// attributes stay readable while locked). Asked over D-Bus itself: the
// items libsecret's own search makes leak their set-up.
Result<void> none_locked(const std::string& service, const std::string& user) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) return taken(error);
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attributes, "{ss}", "service", service.c_str());
  g_variant_builder_add(&attributes, "{ss}", "user", user.c_str());
  GVariant* found = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SearchItems",
      g_variant_new("(a{ss})", &attributes), G_VARIANT_TYPE("(aoao)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  g_object_unref(bus);
  if (found == nullptr) return taken(error);
  GVariant* locked = g_variant_get_child_value(found, 1);
  bool any = g_variant_n_children(locked) > 0;
  g_variant_unref(locked);
  g_variant_unref(found);
  if (any) return fail("the secret store is locked");
  return {};
}

class LibsecretStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> lookup(const std::string& service, const std::string& user) override {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(), "user",
                                                user.c_str(), nullptr);
    if (error != nullptr) {
      if (secret != nullptr) secret_password_free(secret);
      return taken(error);
    }
    if (secret == nullptr) {
      if (auto checked = none_locked(service, user); !checked) return std::move(checked).error();
      return std::optional<std::string>();
    }
    std::string out(secret);
    secret_password_free(secret);
    return std::optional<std::string>(std::move(out));
  }

  Result<void> store(const std::string& service, const std::string& user, const std::string& secret) override {
    GError* error = nullptr;
    std::string label = service + " " + user;
    gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                                 nullptr, &error, "service", service.c_str(), "user", user.c_str(),
                                                 nullptr);
    if (!stored || error != nullptr) return taken(error);
    return {};
  }

  Result<void> clear(const std::string& service, const std::string& user) override {
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "user", user.c_str(), nullptr);
    if (error != nullptr) return taken(error);
    return {};
  }
};

}  // namespace

std::shared_ptr<SecretStore> make_libsecret_store() { return std::make_shared<LibsecretStore>(); }

}  // namespace corvanel::desktop
