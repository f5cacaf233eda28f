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
#include "app/core/auth/pending.hpp"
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
    // How long a browser sign-in waits for the browser.
    std::chrono::milliseconds browser_timeout{std::chrono::seconds(600)};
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
  tovelo_common::random::RandomSource& random() { return *options_.random; }
  std::chrono::milliseconds browser_timeout() const { return options_.browser_timeout; }
  // Numbers of browser sign-in attempts, from 1.
  std::uint64_t next_attempt_number() { return next_attempt_.fetch_add(1); }

  // ---- the pending browser sign-in; every operation given an id acts only on that attempt ----

  // Makes it the pending attempt; one pending before is cancelled and dropped.
  void claim_attempt(PendingSignIn attempt);
  // Removes the attempt without setting its cancel signal; false when it is not pending.
  bool drop_attempt(std::uint64_t id);
  // Cancels and drops whatever attempt is pending.
  void oauth_cancel();
  std::optional<PendingView> pending(std::uint64_t id);
  bool keep_code(std::uint64_t id, std::string code);
  // The pending attempt's sign-in page, once the service has named it.
  std::optional<std::string> oauth_url();
  bool set_page_url(std::uint64_t id, std::string url);
  // The pending attempt's id and kept code, when it has one.
  std::optional<std::pair<std::uint64_t, std::string>> kept_code();

  // An account deletion the service confirmed for this session token, so that a retry after a
  // local failure finishes the local steps without asking the service again.
  void note_account_deleted(std::string token);
  bool account_deleted(const std::string& token);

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
  std::mutex pending_mu_;
  std::optional<PendingSignIn> pending_sign_in_;
  std::atomic<std::uint64_t> next_attempt_{1};
  std::optional<std::string> deleted_token_;

  Options options_;
  // Serialises writes of the item so that a conditional write sees what it replaces.
  std::mutex write_mu_;
  // Makes the load and save of a new identity one step.
  std::mutex identity_mu_;
  std::mutex flight_mu_;
  std::shared_ptr<Flight> flight_;
};

}  // namespace core::auth
