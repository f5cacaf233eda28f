#pragma once
// The sign-in state kept in the keychain item: the device identity and the current session.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/reader.hpp"

namespace core::auth {

struct Session {
  std::string email;
  std::string token;
  // ISO 8601 UTC, as the service sent it.
  std::string expires_at;
  friend bool operator==(const Session&, const Session&) = default;
};

struct StoredAuth {
  std::string device_id;
  // The 32-byte Ed25519 seed, standard base64 with padding.
  std::string secret_key;
  std::optional<Session> session;
  friend bool operator==(const StoredAuth&, const StoredAuth&) = default;
};

// The item's text: compact JSON, keys device_id, secret_key, session (null or email, token,
// expires_at), in this order.
std::string write_item(const StoredAuth& item);

// Reads an item's text. Keys in any order, unknown keys skipped, white space allowed; a missing
// or null session is none. The error message names the fault and its position but never quotes
// any of the item's values, which hold the private key and the token.
std::expected<StoredAuth, tovelo_common::json::ReadError> read_item(std::string_view text);

}  // namespace core::auth
