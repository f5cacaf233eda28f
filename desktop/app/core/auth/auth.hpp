#pragma once
// The sign-in state: the one owner of the keychain item, with the session token and its refresh.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "app/core/auth/error.hpp"
#include "app/core/auth/secret_store.hpp"
#include "app/core/auth/stored.hpp"
#include "app/core/auth/transport.hpp"
#include "common/clock/clock.hpp"
#include "common/random/random.hpp"

namespace core::auth {

struct AuthState {
  struct SignedIn {
    std::string email;
    std::string device_id;
    friend bool operator==(const SignedIn&, const SignedIn&) = default;
  };
  struct SignedOut {
    friend bool operator==(const SignedOut&, const SignedOut&) = default;
  };
  std::variant<SignedIn, SignedOut> value;
  bool signed_in() const { return std::holds_alternative<SignedIn>(value); }
  friend bool operator==(const AuthState&, const AuthState&) = default;
};

// A token is used unchanged while more than this is left of it.
inline constexpr std::int64_t REFRESH_MARGIN_MS = 86'400'000;

// Every operation may be called from any thread. Those that talk to the service block the
// calling thread until the exchange ends; call them from a worker, never from the UI thread.
class Auth {
 public:
  struct Options {
    std::shared_ptr<tovelo_common::clock::Clock> clock = tovelo_common::clock::system_clock();
    std::shared_ptr<tovelo_common::random::RandomSource> random = tovelo_common::random::system_random();
  };

  Auth(std::unique_ptr<SecretStore> store, std::unique_ptr<Transport> transport);
  Auth(std::unique_ptr<SecretStore> store, std::unique_ptr<Transport> transport, Options options);
  Auth(const Auth&) = delete;
  Auth& operator=(const Auth&) = delete;

  // The item, read from the store on first use; none when there is no (readable) item.
  std::expected<std::optional<StoredAuth>, AuthError> load();
  // Writes the whole item; on success it becomes the cached copy.
  std::expected<void, AuthError> save(const StoredAuth& item);
  std::expected<AuthState, AuthError> state();
  // The item, made with a new device identity when there is none. Concurrent first calls end
  // up with one identity.
  std::expected<StoredAuth, AuthError> identity();
  // Stores the session of a sign-in answer with `item`'s identity; gives (email, device id).
  std::expected<std::pair<std::string, std::string>, AuthError> start_session(StoredAuth item,
                                                                              const tovelo_common::json::Value& answer);

  // The token to use now, refreshed first when 24 hours or less are left; none when signed out.
  std::expected<std::optional<std::string>, AuthError> fresh_token();
  // A signed refresh. Concurrent calls share one request.
  std::expected<std::string, AuthError> refresh();
  // One request with the fresh token as bearer token.
  std::expected<Answer, AuthError> authorized(Method method, std::string path,
                                              std::optional<tovelo_common::json::Value> body);

  Transport& transport() { return *transport_; }
  std::chrono::seconds browser_timeout() const { return browser_timeout_; }
  // Numbers of browser sign-in attempts, from 1.
  std::uint64_t next_attempt_number() { return next_attempt_.fetch_add(1); }

 private:
  struct NotRead {};
  struct NoItem {};
  using Cached = std::variant<NotRead, NoItem, StoredAuth>;
  using RefreshResult = std::expected<std::string, AuthError>;
  struct Flight;

  std::optional<Session> cached_session_locked() const;
  // Saves `item` only while the stored session is still `expected`; false when it was not.
  std::expected<bool, AuthError> save_if_session(const std::optional<Session>& expected, const StoredAuth& item);
  RefreshResult refresh_once();
  RefreshResult join_or_start_refresh(const std::optional<std::string>& stale_token);
  std::int64_t now_ms() const;

  mutable std::mutex mu_;
  Cached cached_;
  std::unique_ptr<SecretStore> store_;
  std::unique_ptr<Transport> transport_;
  std::atomic<std::uint64_t> next_attempt_{1};
  std::chrono::seconds browser_timeout_{600};

  Options options_;
  // Serialises writes of the item so that a conditional write sees what it replaces.
  std::mutex write_mu_;
  // Makes the load and save of a new identity one step.
  std::mutex identity_mu_;
  std::mutex flight_mu_;
  std::shared_ptr<Flight> flight_;
};

}  // namespace core::auth
