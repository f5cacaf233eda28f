// The keychain item on the Secret Service (libsecret), spoken to over D-Bus directly so that no
// local-file backend can stand in for it.
#include <libsecret/secret.h>

#include <mutex>

#include "app/core/auth/secret_store.hpp"

namespace core::auth {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {
      "app.tovelo.desktop.SignIn",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

struct Attributes {
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  Attributes() {
    g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(KeychainStore::SERVICE.data()));
    g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(KeychainStore::ACCOUNT.data()));
  }
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

std::string take_message(GError* error, std::string_view fallback) {
  std::string m = error && error->message ? error->message : std::string(fallback);
  if (error) g_error_free(error);
  return m;
}

// The connection to the Secret Service, made on the first operation. libsecret keeps the one
// proxy for the process once it has been made; a failure is tried again on the next operation.
std::expected<SecretService*, AuthError> service() {
  static std::mutex mu;
  std::lock_guard lock(mu);
  GError* error = nullptr;
  SecretService* s = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!s) return std::unexpected(AuthError::keychain(take_message(error, "the Secret Service is not available")));
  return s;
}

}  // namespace

std::expected<std::optional<std::string>, AuthError> KeychainStore::read() {
  auto s = service();
  if (!s) return std::unexpected(s.error());
  Attributes attrs;
  GError* error = nullptr;
  SecretValue* value = secret_service_lookup_sync(*s, schema(), attrs.table, nullptr, &error);
  g_object_unref(*s);
  if (error) return std::unexpected(AuthError::keychain(take_message(error, "lookup failed")));
  if (!value) return std::optional<std::string>{};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::string text(bytes ? bytes : "", bytes ? length : 0);
  secret_value_unref(value);
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return std::unexpected(AuthError::keychain("the stored secret is not UTF-8 text"));
  }
  return std::optional<std::string>{std::move(text)};
}

std::expected<void, AuthError> KeychainStore::write(std::string_view text) {
  auto s = service();
  if (!s) return std::unexpected(s.error());
  Attributes attrs;
  SecretValue* value = secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain");
  GError* error = nullptr;
  const gboolean ok = secret_service_store_sync(*s, schema(), attrs.table, SECRET_COLLECTION_DEFAULT,
                                                "Tovelo sign-in", value, nullptr, &error);
  secret_value_unref(value);
  g_object_unref(*s);
  if (!ok) return std::unexpected(AuthError::keychain(take_message(error, "the item could not be stored")));
  return {};
}

std::expected<void, AuthError> KeychainStore::clear() {
  auto s = service();
  if (!s) return std::unexpected(s.error());
  Attributes attrs;
  GError* error = nullptr;
  secret_service_clear_sync(*s, schema(), attrs.table, nullptr, &error);
  g_object_unref(*s);
  // FALSE without an error means there was no item, which counts as cleared.
  if (error) return std::unexpected(AuthError::keychain(take_message(error, "the item could not be deleted")));
  return {};
}

}  // namespace core::auth
