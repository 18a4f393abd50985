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
    if (secret == nullptr) return std::optional<std::string>();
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
