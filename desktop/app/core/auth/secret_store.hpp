#pragma once
// Where the sign-in item lives.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/auth/error.hpp"

namespace core::auth {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The stored text, or none when there is no item; failures are Keychain errors.
  virtual std::expected<std::optional<std::string>, AuthError> read() = 0;
  // Creates the item or replaces its text.
  virtual std::expected<void, AuthError> write(std::string_view text) = 0;
  // Deletes the item; a missing item counts as success.
  virtual std::expected<void, AuthError> clear() = 0;
};

// The system keychain: one item with service "app.tovelo.desktop" and account "device", its
// secret the item's text. On this system it is the desktop's Secret Service; when none answers,
// every operation fails with a Keychain error (nothing is ever kept in a plain file instead).
class KeychainStore final : public SecretStore {
 public:
  static constexpr std::string_view SERVICE = "app.tovelo.desktop";
  static constexpr std::string_view ACCOUNT = "device";

  std::expected<std::optional<std::string>, AuthError> read() override;
  std::expected<void, AuthError> write(std::string_view text) override;
  std::expected<void, AuthError> clear() override;
};

}  // namespace core::auth
