/*
 * Keeps the sign-in state in memory in front of the secret store, renews the session token and
 * holds the one pending browser sign-in. Reads go through `load`, and changes go through `save` or
 * `save_if_session`, which write the store before the cache. Requests get their token from
 * `fresh_token`, which joins or starts a shared refresh when the token is near its end.
 * `write_mu_` puts writes in order and is taken before `mu_`, which guards the cache; `flight_mu_`
 * guards the running refresh and `pending_mu_` the browser sign-in. Keep that order when adding
 * code that takes more than one lock.
 */
#include "app/core/auth/auth.hpp"

#include <array>
#include <exception>

#include "app/core/auth/device.hpp"
#include "app/core/time/time.hpp"
#include "common/encoding/base64.hpp"
#include "common/log/log.hpp"

namespace core::auth {

namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto l = tovelo_common::log::get("tovelo_desktop_lib::core::auth");
  return l;
}

}  // namespace

// One refresh in progress; callers that arrive meanwhile wait for its result.
struct Auth::Flight {
  std::mutex mu;
  std::condition_variable cv;
  // Empty until the refresh ends, then left in place, so a waiter that comes late returns at once.
  std::optional<RefreshResult> result;

  void finish(const RefreshResult& r) {
    {
      // Set under the lock so that a waiter can't check the empty result, miss the notification
      // and then sleep on.
      std::lock_guard lock(mu);
      result = r;
    }
    cv.notify_all();
  }
  // Waits without a time limit, so whoever creates a flight must call `finish` on every path.
  RefreshResult wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return result.has_value(); });
    return *result;
  }
};

Auth::Auth(std::unique_ptr<SecretStore> store, std::unique_ptr<Transport> transport)
    : Auth(std::move(store), std::move(transport), Options{}) {}

Auth::Auth(std::unique_ptr<SecretStore> store, std::unique_ptr<Transport> transport, Options options)
    : cached_(NotRead{}), store_(std::move(store)), transport_(std::move(transport)), options_(std::move(options)) {}

std::int64_t Auth::now_ms() const { return options_.clock->wall_ms(); }

// The store is read once, by the first caller, while `mu_` keeps the others waiting. A failed read
// leaves the cache at `NotRead`, so the next call tries again; a missing item is remembered as
// `NoItem`.
std::expected<std::optional<StoredAuth>, AuthError> Auth::load() {
  std::lock_guard lock(mu_);
  if (std::holds_alternative<NotRead>(cached_)) {
    auto text = store_->read();
    if (!text) return std::unexpected(text.error());
    if (!*text) {
      cached_ = NoItem{};
    } else if (auto item = read_item(**text)) {
      cached_ = std::move(*item);
    } else {
      // An unreadable item counts as none, so the next `identity` call makes a new device identity
      // and writes it over the old text.
      logger()->warn("ignoring an unreadable Keychain item: {}", item.error().message());
      cached_ = NoItem{};
    }
  }
  if (const auto* item = std::get_if<StoredAuth>(&cached_)) return std::optional<StoredAuth>{*item};
  return std::optional<StoredAuth>{};
}

// `write_mu_` covers both the store and the cache, so two saves at once can't leave one item in
// the store and the other in memory. `mu_` is taken only after the write, which lets readers go on
// with the old item meanwhile.
std::expected<void, AuthError> Auth::save(const StoredAuth& item) {
  std::lock_guard write(write_mu_);
  auto written = store_->write(write_item(item));
  if (!written) return std::unexpected(written.error());
  std::lock_guard lock(mu_);
  cached_ = item;
  return {};
}

// A compare-and-save: `write_mu_` is held from the check to the write, so no other save can slip
// in between. False means the stored item had changed and nothing was written.
std::expected<bool, AuthError> Auth::save_if_session(const std::optional<Session>& expected, const StoredAuth& item) {
  std::lock_guard write(write_mu_);
  {
    std::lock_guard lock(mu_);
    const auto* current = std::get_if<StoredAuth>(&cached_);
    // The device is compared as well as the session, so a result for one device identity never
    // replaces another.
    if (!current || current->device_id != item.device_id || current->session != expected) return false;
  }
  auto written = store_->write(write_item(item));
  if (!written) return std::unexpected(written.error());
  std::lock_guard lock(mu_);
  cached_ = item;
  return true;
}

std::expected<AuthState, AuthError> Auth::state() {
  auto item = load();
  if (!item) return std::unexpected(item.error());
  // Looks only at what is stored: a session whose token has expired still counts as signed in.
  if (!*item || !(*item)->session) return AuthState{AuthState::SignedOut{}};
  return AuthState{AuthState::SignedIn{(*item)->session->email, (*item)->device_id}};
}

std::expected<StoredAuth, AuthError> Auth::identity() {
  // Held over the load and the save, so two first callers can't each make an identity and
  // overwrite one another's.
  std::lock_guard once(identity_mu_);
  auto item = load();
  if (!item) return std::unexpected(item.error());
  if (*item) return **item;

  std::array<std::uint8_t, 32> seed{};
  StoredAuth made;
  if (auto filled = options_.random->fill(seed); !filled) return std::unexpected(AuthError::crypto(filled.error()));
  made.secret_key = tovelo_common::encoding::base64_encode(seed);
  seed.fill(0);
  auto device_id = tovelo_common::random::uuid_v4(*options_.random);
  if (!device_id) return std::unexpected(AuthError::crypto(device_id.error()));
  made.device_id = std::move(*device_id);
  // Saved before it is handed out; if the write fails the caller gets the error and no identity
  // that would be lost later.
  auto saved = save(made);
  if (!saved) return std::unexpected(saved.error());
  logger()->info("made a new device identity");
  return made;
}

std::expected<std::pair<std::string, std::string>, AuthError> Auth::start_session(
    StoredAuth item, const tovelo_common::json::Value& answer) {
  // All three fields are read before anything is saved, so an incomplete answer leaves the stored
  // item as it was.
  auto email = string_field(answer, "/user/email");
  if (!email) return std::unexpected(email.error());
  auto token = string_field(answer, "/token");
  if (!token) return std::unexpected(token.error());
  auto expires_at = string_field(answer, "/expires_at");
  if (!expires_at) return std::unexpected(expires_at.error());
  item.session = Session{*email, std::move(*token), std::move(*expires_at)};
  auto saved = save(item);
  if (!saved) return std::unexpected(saved.error());
  return std::pair{std::move(*email), item.device_id};
}

// An empty result means nobody is signed in; an error means that the item couldn't be read or the
// refresh failed.
std::expected<std::optional<std::string>, AuthError> Auth::fresh_token() {
  auto item = load();
  if (!item) return std::unexpected(item.error());
  if (!*item || !(*item)->session) return std::optional<std::string>{};
  const Session& session = *(*item)->session;
  // An expiry that can't be parsed becomes 0, the start of 1970, so the token looks long expired
  // and is refreshed.
  const std::int64_t expiry = core::time::parse_iso8601(session.expires_at).value_or(0);
  if (expiry - now_ms() > REFRESH_MARGIN_MS) return std::optional<std::string>{session.token};
  auto refreshed = join_or_start_refresh(session.token);
  if (!refreshed) return std::unexpected(refreshed.error());
  return std::optional<std::string>{std::move(*refreshed)};
}

// Passing no stale token skips the check for an already renewed one: this joins a running refresh
// or makes a new request.
std::expected<std::string, AuthError> Auth::refresh() { return join_or_start_refresh(std::nullopt); }

Auth::RefreshResult Auth::join_or_start_refresh(const std::optional<std::string>& stale_token) {
  std::unique_lock lock(flight_mu_);
  if (flight_) {
    // Own the flight before unlocking, because the thread that runs it resets `flight_` when it
    // ends.
    auto running = flight_;
    lock.unlock();
    return running->wait();
  }
  // If the caller saw token A and another thread has since stored B, B is returned without a
  // second request, provided it has enough time left.
  if (stale_token) {
    // A refresh may have ended between the caller's look at the token and now.
    if (auto item = load(); item && *item && (*item)->session && (*item)->session->token != *stale_token) {
      const Session& s = *(*item)->session;
      if (core::time::parse_iso8601(s.expires_at).value_or(0) - now_ms() > REFRESH_MARGIN_MS) return s.token;
    }
  }
  auto mine = std::make_shared<Flight>();
  flight_ = mine;
  lock.unlock();
  // An exception becomes an error result, so the lines below still run. Otherwise `flight_` would
  // stay set and later callers would wait forever.
  RefreshResult result = [&]() -> RefreshResult {
    try {
      return refresh_once();
    } catch (const std::exception&) {
      return std::unexpected(AuthError::network(std::string(REQUEST_FAILED)));
    }
  }();
  lock.lock();
  // By now `refresh_once` has saved its result, so a caller arriving after the reset finds the new
  // token in its own check. Those already waiting hold the flight themselves.
  flight_.reset();
  lock.unlock();
  mine->finish(result);
  return result;
}

// Called only by the thread that owns the flight, so the service sees one refresh at a time from
// this object. The session is dropped on a 401 alone; other failures leave it for a later try.
Auth::RefreshResult Auth::refresh_once() {
  auto loaded = load();
  if (!loaded) return std::unexpected(loaded.error());
  if (!*loaded || !(*loaded)->session) return std::unexpected(AuthError::signed_out());
  const StoredAuth item = std::move(**loaded);

  const std::string issued_at = core::time::iso8601(now_ms());
  auto nonce = random_hex(16, *options_.random);
  if (!nonce) return std::unexpected(nonce.error());
  auto key = signing_key(item);
  if (!key) return std::unexpected(key.error());
  // The signature covers the same device id, time and nonce that go into the body, so a change to
  // one must be made to both.
  const std::string signature = sign(*key, refresh_message(item.device_id, issued_at, *nonce));

  tovelo_common::json::Value body = tovelo_common::json::Value::object();
  body["device_id"] = item.device_id;
  body["issued_at"] = issued_at;
  body["nonce"] = *nonce;
  body["signature"] = signature;
  auto answer = transport_->send(post("/auth/refresh", std::move(body)));
  if (!answer) return std::unexpected(answer.error());

  // What a refresh writes replaces only the session it started from: a sign-out or a new
  // sign-in that happened meanwhile stays as it is.
  auto after_change = [&]() -> RefreshResult {
    auto now = load();
    if (!now) return std::unexpected(now.error());
    // The session that took over supplies the token, even though it isn't the one this refresh
    // asked for.
    if (*now && (*now)->session) return (*now)->session->token;
    return std::unexpected(AuthError::signed_out());
  };

  if (answer->status == 200) {
    auto token = string_field(answer->body, "/token");
    if (!token) return std::unexpected(token.error());
    auto expires_at = string_field(answer->body, "/expires_at");
    if (!expires_at) return std::unexpected(expires_at.error());
    // Starts from a copy, so the email and the device identity are kept and only the token and its
    // expiry change.
    StoredAuth updated = item;
    updated.session->token = *token;
    updated.session->expires_at = std::move(*expires_at);
    auto saved = save_if_session(item.session, updated);
    if (!saved) return std::unexpected(saved.error());
    if (!*saved) return after_change();
    logger()->info("the session token was refreshed");
    return std::move(*token);
  }
  if (answer->status == 401) {
    StoredAuth cleared = item;
    // Only the session goes; the device identity stays for the next sign-in.
    cleared.session.reset();
    auto saved = save_if_session(item.session, cleared);
    if (!saved) return std::unexpected(saved.error());
    if (!*saved) return after_change();
    logger()->info("the service ended the session");
    return std::unexpected(AuthError::signed_out());
  }
  return std::unexpected(server_error(*answer));
}

// May refresh first, then sends once. The answer is returned whatever its status: a 401 here
// neither ends the stored session nor causes another try, so callers must check it.
std::expected<Answer, AuthError> Auth::authorized(Method method, std::string path,
                                                  std::optional<tovelo_common::json::Value> body) {
  auto token = fresh_token();
  if (!token) return std::unexpected(token.error());
  if (!*token) return std::unexpected(AuthError::signed_out());
  return transport_->send(Request{method, std::move(path), std::move(body), std::move(**token)});
}

// A new attempt replaces the old one. The old signal is set after unlocking, so code it wakes can
// take `pending_mu_` at once.
void Auth::claim_attempt(PendingSignIn attempt) {
  std::optional<PendingSignIn> old;
  {
    std::lock_guard lock(pending_mu_);
    old = std::exchange(pending_sign_in_, std::move(attempt));
  }
  if (old) old->cancel.set();
}

bool Auth::drop_attempt(std::uint64_t id) {
  std::optional<PendingSignIn> old;
  {
    std::lock_guard lock(pending_mu_);
    // The id keeps a late attempt from removing its successor: once attempt 2 has replaced 1,
    // dropping 1 returns false and 2 stays.
    if (!pending_sign_in_ || pending_sign_in_->id != id) return false;
    old = std::exchange(pending_sign_in_, std::nullopt);
  }
  return true;  // `old` goes here, outside the lock, closing its signal
}

// Does nothing when no attempt is pending, so sign-out and deletion can call it without asking
// first.
void Auth::oauth_cancel() {
  std::optional<PendingSignIn> old;
  {
    std::lock_guard lock(pending_mu_);
    old = std::exchange(pending_sign_in_, std::nullopt);
  }
  if (old) old->cancel.set();
}

// Returns copies, which stay usable after the attempt is replaced or cancelled.
std::optional<PendingView> Auth::pending(std::uint64_t id) {
  std::lock_guard lock(pending_mu_);
  if (!pending_sign_in_ || pending_sign_in_->id != id) return std::nullopt;
  const auto& p = *pending_sign_in_;
  return PendingView{p.details, p.provider, p.code_verifier, p.link};
}

// False tells the caller that its attempt is over and the code was not kept.
bool Auth::keep_code(std::uint64_t id, std::string code) {
  std::lock_guard lock(pending_mu_);
  if (!pending_sign_in_ || pending_sign_in_->id != id) return false;
  pending_sign_in_->kept_code = std::move(code);
  return true;
}

std::optional<std::string> Auth::oauth_url() {
  std::lock_guard lock(pending_mu_);
  if (!pending_sign_in_) return std::nullopt;
  return pending_sign_in_->page_url;
}

bool Auth::set_page_url(std::uint64_t id, std::string url) {
  std::lock_guard lock(pending_mu_);
  if (!pending_sign_in_ || pending_sign_in_->id != id) return false;
  pending_sign_in_->page_url = std::move(url);
  return true;
}

// The id comes with the code so that later calls can name the same attempt. Reading doesn't remove
// the code.
std::optional<std::pair<std::uint64_t, std::string>> Auth::kept_code() {
  std::lock_guard lock(pending_mu_);
  if (!pending_sign_in_ || !pending_sign_in_->kept_code) return std::nullopt;
  return std::pair{pending_sign_in_->id, *pending_sign_in_->kept_code};
}

// Kept in memory only, and a later note replaces the earlier one.
void Auth::note_account_deleted(std::string token) {
  std::lock_guard lock(pending_mu_);
  deleted_token_ = std::move(token);
}

bool Auth::account_deleted(const std::string& token) {
  std::lock_guard lock(pending_mu_);
  return deleted_token_ == token;
}

}  // namespace core::auth
