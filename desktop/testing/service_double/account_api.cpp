/*
 * Answers sign-in, token and account requests from maps held in memory. `handle()` picks the
 * endpoint by method and path; sign-in by mailed code and by provider both end in
 * `open_session()`, which records the device and has `issue()` make the token that `bearer()`
 * later looks up. A provider sign-in runs `oauth_start()`, then `grant()`, then `oauth_redeem()`
 * or `link_identity()`, which share `check_code()`. One non-recursive mutex guards the state:
 * `now_ms()` and `bearer()` take it themselves, so handlers call them before locking, while
 * `issue()`, `open_session()` and `check_code()` expect the caller to hold it.
 */
#include "testing/service_double/account_api.hpp"

#include <time.h>

#include <chrono>
#include <cstdio>

#include "common/crypto/crypto.hpp"
#include "common/encoding/base64.hpp"

namespace tovelo_testing {

namespace {

HttpReply error(unsigned status, const std::string& code, const std::string& message) {
  return HttpReply::json(status, {{"error", code}, {"message", message}});
}

// Leaves `out` untouched when the field is missing or not a string; an empty string counts as
// present. The checks come before the read because `[]` on a const JSON value needs an existing
// key.
bool text_at(const nlohmann::json& v, const char* key, std::string& out) {
  if (!v.is_object() || !v.contains(key) || !v[key].is_string()) return false;
  out = v[key].get<std::string>();
  return true;
}

// An empty string passes, so the caller has to check the length itself.
bool is_lower_hex(const std::string& s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

// Writes UTC with exactly three digits of milliseconds: 1500 becomes "1970-01-01T00:00:01.500Z",
// with 1500 / 1000 = 1 as the second and 1500 % 1000 = 500 as the fraction. Expects a time at or
// after the epoch.
std::string AccountApi::iso8601(std::int64_t ms) {
  const time_t secs = static_cast<time_t>(ms / 1000);
  struct tm tm {};
  gmtime_r(&secs, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

// Reads the 24-character form that `iso8601()` writes. The count of 8 means that all seven numbers
// and the final letter were found, and the letter must be Z, so texts with another zone are
// refused.
std::optional<std::int64_t> AccountApi::parse_iso8601(const std::string& text) {
  int y, mo, d, h, mi, s, ms;
  char z;
  if (text.size() != 24 || std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c", &y, &mo, &d, &h, &mi, &s, &ms, &z) != 8 ||
      z != 'Z')
    return std::nullopt;
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // `timegm` takes the fields as UTC, where `mktime` would apply the machine's time zone.
  // "1970-01-01T00:00:01.500Z" gives 1 * 1000 + 500 = 1500.
  return static_cast<std::int64_t>(timegm(&tm)) * 1000 + ms;
}

std::int64_t AccountApi::now_ms() const {
  std::lock_guard lock(mu_);
  if (fixed_now_) return *fixed_now_;
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Passing no value goes back to the wall clock. Expiry is compared at each use, so moving the time
// also ages tokens that were issued before.
void AccountApi::set_now_ms(std::optional<std::int64_t> ms) {
  std::lock_guard lock(mu_);
  fixed_now_ = ms;
}

// Counts for tokens issued from now on by a sign-in or refresh; tokens already out keep their
// expiry, and `add_session()` is given its own.
void AccountApi::set_token_lifetime_ms(std::int64_t ms) {
  std::lock_guard lock(mu_);
  lifetime_ms_ = ms;
}

// Replaces a code that is still waiting. It may be called before or after the app asks for a code,
// as `request_code()` keeps one that is already there.
void AccountApi::set_code(const std::string& email, const std::string& code) {
  std::lock_guard lock(mu_);
  codes_[email] = code;
}

std::vector<std::string> AccountApi::mailed_to() const {
  std::lock_guard lock(mu_);
  return mailed_;
}

std::optional<AccountApi::Device> AccountApi::device(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = devices_.find(id);
  if (it == devices_.end()) return std::nullopt;
  return it->second;
}

// `token()` and `now_ms()` each lock and unlock in turn, so this must not be called with `mu_`
// held. A token whose expiry equals the present time is no longer valid.
bool AccountApi::token_valid(const std::string& t) const {
  auto info = token(t);
  return info && info->expires_at_ms > now_ms();
}

// Also finds expired tokens, as long as no refresh, sign-out or account deletion has erased them.
std::optional<AccountApi::TokenInfo> AccountApi::token(const std::string& t) const {
  std::lock_guard lock(mu_);
  auto it = tokens_.find(t);
  if (it == tokens_.end()) return std::nullopt;
  return it->second;
}

bool AccountApi::account_exists(const std::string& email) const {
  std::lock_guard lock(mu_);
  return accounts_.contains(email);
}

std::size_t AccountApi::refreshes_accepted() const {
  std::lock_guard lock(mu_);
  return refreshes_;
}

// The caller holds `mu_`. The counter keeps tokens distinct even for one device: the first token
// for device "abcdef0123" is "tok-1-abcdef01". A shorter device id is used whole.
std::string AccountApi::issue(const std::string& email, const std::string& device_id, std::int64_t expires_at_ms) {
  std::string t = "tok-" + std::to_string(next_token_++) + "-" + device_id.substr(0, 8);
  tokens_[t] = TokenInfo{email, device_id, expires_at_ms};
  // The first session of an address creates its account with one "email" identity. The id is
  // numbered from the count of accounts before the insertion, so the first ends in 000000000001;
  // its "8000" group keeps it apart from the "9000" ids of `link_identity()`.
  if (!accounts_.contains(email)) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012zu", accounts_.size() + 1);
    accounts_[email] = {nlohmann::json{{"id", id}, {"provider", "email"}, {"email", email}}};
  }
  return t;
}

// Skips the checks of a real sign-in: a known device gets the new key without comparison, and the
// expiry may already lie in the past, which lets a test start with an expired session.
std::string AccountApi::add_session(const std::string& email, const std::string& device_id,
                                    const std::string& public_key, std::int64_t expires_at_ms) {
  std::lock_guard lock(mu_);
  devices_[device_id] = Device{public_key, nlohmann::json::object()};
  return issue(email, device_id, expires_at_ms);
}

std::optional<AccountApi::TokenInfo> AccountApi::bearer(const HttpRequest& r) const {
  auto h = r.header("authorization");
  if (!h || !h->starts_with("Bearer ")) return std::nullopt;
  // Read before the lock, since `now_ms()` takes the same mutex.
  const std::int64_t now = now_ms();
  std::lock_guard lock(mu_);
  // "Bearer " is 7 characters long, so the token starts at index 7. Unknown and expired tokens
  // give the same result, and the session is returned as a copy that stays usable after its token
  // is erased.
  auto it = tokens_.find(h->substr(7));
  if (it == tokens_.end() || it->second.expires_at_ms <= now) return std::nullopt;
  return it->second;
}

// A known path with another method also gives none, so the caller can treat it like any path that
// is not served here.
std::optional<HttpReply> AccountApi::handle(const HttpRequest& r) {
  const std::string& p = r.path;
  if (r.method == "POST" && p == "/api/auth/request-code") return request_code(r);
  if (r.method == "POST" && p == "/api/auth/verify-code") return verify_code(r);
  if (r.method == "POST" && p == "/api/auth/refresh") return refresh(r);
  if (r.method == "POST" && p == "/api/auth/logout") return logout(r);
  if (r.method == "DELETE" && p == "/api/me") return delete_me(r);
  if (r.method == "GET" && p == "/api/auth/providers")
    return HttpReply::json(200, {{"providers", {"apple", "google", "microsoft"}}});
  if (r.method == "GET" && p == "/api/me/identities") return identities(r);
  // The prefix is 19 characters long, so "/api/me/identities/abc" passes "abc" as the id.
  if (r.method == "DELETE" && p.starts_with("/api/me/identities/")) return remove_identity(r, p.substr(19));
  if (r.method == "POST" && p == "/api/auth/oauth/start") return oauth_start(r);
  if (r.method == "POST" && p == "/api/auth/oauth/redeem") return oauth_redeem(r);
  if (r.method == "POST" && p == "/api/me/identities") return link_identity(r);
  return std::nullopt;
}

HttpReply AccountApi::request_code(const HttpRequest& r) {
  std::string email;
  if (!text_at(r.json(), "email", email)) return error(400, "bad_request", "An e-mail address is needed.");
  std::lock_guard lock(mu_);
  mailed_.push_back(email);
  // A waiting code is kept, so one from `set_code()` wins over the default and asking again does
  // not change it. Each request is still added to the mailed list.
  if (!codes_.contains(email)) codes_[email] = "123456";
  return HttpReply::empty(204);
}

HttpReply AccountApi::verify_code(const HttpRequest& r) {
  const auto body = r.json();
  std::string email, code, device_id, public_key;
  // The order matters: the first `text_at()` proves that the body is an object, and `contains`
  // must come before `body["device"]` is read.
  if (!text_at(body, "email", email) || !text_at(body, "code", code) || !body.contains("device") ||
      !text_at(body["device"], "id", device_id) || !text_at(body["device"], "public_key", public_key)) {
    return error(400, "bad_request", "The request is incomplete.");
  }
  auto key = tovelo_common::encoding::base64_decode(public_key);
  // An Ed25519 public key is 32 bytes.
  if (!key || key->size() != 32) return error(400, "bad_device", "The device key is not usable.");
  const std::int64_t now = now_ms();
  std::lock_guard lock(mu_);
  auto c = codes_.find(email);
  if (c == codes_.end() || c->second != code) return error(401, "code_invalid", "That code is not right.");
  // A code works once. It is used up before `open_session()` runs, so a sign-in refused there for
  // a different device key needs a new code.
  codes_.erase(c);
  return open_session(email, device_id, public_key, body["device"], now);
}

// The caller holds `mu_` and passes the time, because `now_ms()` would lock again. Keys are
// compared as base64 text. Signing in again with the same key replaces the stored block, and the
// device's earlier tokens stay valid.
HttpReply AccountApi::open_session(const std::string& email, const std::string& device_id,
                                   const std::string& public_key, const nlohmann::json& block, std::int64_t now) {
  if (auto d = devices_.find(device_id); d != devices_.end() && d->second.public_key != public_key) {
    return error(409, "device_key_mismatch", "This device is known with another key.");
  }
  devices_[device_id] = Device{public_key, block};
  const std::int64_t expires = now + lifetime_ms_;
  const std::string t = issue(email, device_id, expires);
  return HttpReply::json(200, {{"token", t}, {"expires_at", iso8601(expires)}, {"user", {{"email", email}}}});
}

// Trades the device's tokens for a new one on the strength of the device key's signature alone. No
// bearer token is needed and expiry is not looked at, so a device with an expired token can still
// refresh.
HttpReply AccountApi::refresh(const HttpRequest& r) {
  const auto body = r.json();
  std::string device_id, issued_at, nonce, signature;
  if (!text_at(body, "device_id", device_id) || !text_at(body, "issued_at", issued_at) ||
      !text_at(body, "nonce", nonce) || !text_at(body, "signature", signature)) {
    return error(400, "bad_request", "The refresh request is incomplete.");
  }
  if (nonce.size() != 32 || !is_lower_hex(nonce)) return error(400, "bad_request", "The nonce is malformed.");
  const std::int64_t now = now_ms();
  std::lock_guard lock(mu_);
  auto d = devices_.find(device_id);
  if (d == devices_.end()) return error(401, "unknown_device", "This device is not known.");
  auto key = tovelo_common::encoding::base64_decode(d->second.public_key);
  auto sig = tovelo_common::encoding::base64_decode(signature);
  // The signature covers these exact bytes, four parts joined by newlines. `issued_at` goes in as
  // it was sent, since writing the parsed time anew could change the text.
  const std::string message = std::string(REFRESH_TAG) + "\n" + device_id + "\n" + issued_at + "\n" + nonce;
  if (!key || !sig || sig->size() != 64 ||
      tovelo_common::crypto::ed25519_verify(*key, *sig, tovelo_common::crypto::bytes_of(message)) !=
          tovelo_common::crypto::VerifyResult::Ok) {
    return error(401, "bad_signature", "The signature does not match.");
  }
  auto at = parse_iso8601(issued_at);
  // The window is 300000 ms to either side, limits included: a request exactly 300000 ms old
  // passes, one of 300001 ms is stale.
  if (!at || *at < now - ISSUED_AT_WINDOW_MS || *at > now + ISSUED_AT_WINDOW_MS) {
    return error(401, "stale_request", "The request is too old or from the future.");
  }
  // Nonces are kept per device and recorded only once signature and time are accepted, so a
  // request refused earlier does not use one up. A request that then fails with "signed_out" has
  // used its nonce.
  if (!nonces_[device_id].insert(nonce).second) return error(401, "nonce_reused", "This request was seen before.");
  std::optional<std::string> email;
  // Drops every token of the device and takes the account from them. `erase` returns the next
  // position; stepping on from the erased one would be invalid.
  for (auto it = tokens_.begin(); it != tokens_.end();) {
    if (it->second.device_id == device_id) {
      email = it->second.email;
      it = tokens_.erase(it);
    } else {
      ++it;
    }
  }
  if (!email) return error(401, "signed_out", "This device has no session.");
  const std::int64_t expires = now + lifetime_ms_;
  const std::string t = issue(*email, device_id, expires);
  ++refreshes_;
  return HttpReply::json(200, {{"token", t}, {"expires_at", iso8601(expires)}});
}

HttpReply AccountApi::logout(const HttpRequest& r) {
  auto who = bearer(r);
  if (!who) return error(401, "unauthorized", "Sign in first.");
  std::lock_guard lock(mu_);
  // The header is known to be there because `bearer()` found the session through it. Only this
  // token goes; other sessions of the account and the device's key stay.
  tokens_.erase(r.header("authorization")->substr(7));
  return HttpReply::empty(204);
}

HttpReply AccountApi::delete_me(const HttpRequest& r) {
  auto who = bearer(r);
  if (!who) return error(401, "unauthorized", "Sign in first.");
  std::lock_guard lock(mu_);
  // `who` is a copy, so its e-mail remains usable while the sessions of all the account's devices
  // are erased. The devices stay registered, so a later sign-in from one must still bring the same
  // key.
  accounts_.erase(who->email);
  std::erase_if(tokens_, [&](const auto& t) { return t.second.email == who->email; });
  return HttpReply::empty(204);
}

HttpReply AccountApi::identities(const HttpRequest& r) {
  auto who = bearer(r);
  if (!who) return error(401, "unauthorized", "Sign in first.");
  std::lock_guard lock(mu_);
  return HttpReply::json(200, {{"identities", accounts_[who->email]}});
}

HttpReply AccountApi::remove_identity(const HttpRequest& r, const std::string& id) {
  auto who = bearer(r);
  if (!who) return error(401, "unauthorized", "Sign in first.");
  std::lock_guard lock(mu_);
  auto& list = accounts_[who->email];
  // The size tells whether anything was removed. Removing the last identity leaves an account with
  // an empty list, and a later sign-in does not put the "email" identity back.
  const auto before = list.size();
  std::erase_if(list, [&](const nlohmann::json& i) { return i.value("id", "") == id; });
  if (list.size() == before) return error(404, "not_found", "There is no such identity.");
  return HttpReply::empty(204);
}

// Any other name gives the Google host; `oauth_start()` has refused unknown providers before it
// calls this.
std::string AccountApi::sign_in_host(const std::string& provider) {
  if (provider == "apple") return "appleid.apple.com";
  if (provider == "microsoft") return "login.microsoftonline.com";
  return "accounts.google.com";
}

std::string AccountApi::grant(const std::string& state, Grant g) {
  std::lock_guard lock(mu_);
  // Searches from the newest start, so a repeated state finds the latest attempt. The attempt is
  // copied and stays in the list, so it can be granted again under another code.
  for (auto it = starts_.rbegin(); it != starts_.rend(); ++it) {
    if (it->state != state) continue;
    std::string code = "code-" + std::to_string(next_code_++);
    codes_granted_[code] = Granted{*it, std::move(g)};
    return code;
  }
  return {};
}

HttpReply AccountApi::oauth_start(const HttpRequest& r) {
  const auto body = r.json();
  OAuthStart s;
  if (!text_at(body, "provider", s.provider) || !text_at(body, "code_challenge", s.code_challenge) ||
      !text_at(body, "state", s.state) || !text_at(body, "device_id", s.device_id) || !body.contains("port") ||
      !body["port"].is_number_integer()) {
    return error(400, "bad_request", "The sign-in request is incomplete.");
  }
  s.port = body["port"].get<std::int64_t>();
  if (s.provider != "apple" && s.provider != "google" && s.provider != "microsoft") {
    return error(400, "unknown_provider", "That provider is not offered.");
  }
  // The header alone decides the purpose: without it this is a sign-in, with it an identity is
  // added to the bearer's account. A header with a bad token is refused rather than treated as a
  // sign-in.
  if (r.header("authorization")) {
    auto who = bearer(r);
    if (!who) return error(401, "unauthorized", "Sign in first.");
    s.link_email = who->email;
  }
  // Already percent-encoded for use inside the query; port 8123 ends it with "%3A8123%2Fcallback".
  const std::string redirect = "http%3A%2F%2F127.0.0.1%3A" + std::to_string(s.port) + "%2Fcallback";
  const std::string url = "https://" + sign_in_host(s.provider) + "/authorize?client_id=tovelo&redirect_uri=" +
                          redirect + "&response_type=code&state=" + s.state + "&code_challenge=" + s.code_challenge +
                          "&code_challenge_method=S256";
  // The URL is complete by now, as the next step moves `s` away.
  std::lock_guard lock(mu_);
  starts_.push_back(std::move(s));
  return HttpReply::json(200, {{"url", url}});
}

// The caller holds `mu_`. The code is not used up here: each caller erases it once its own checks
// have passed, so a refused request can be repeated with the same code. The result is a copy and
// outlives that erase.
std::variant<AccountApi::Granted, HttpReply> AccountApi::check_code(const nlohmann::json& body) {
  std::string code, verifier;
  if (!text_at(body, "code", code) || !text_at(body, "code_verifier", verifier)) {
    return error(400, "bad_request", "The code and its verifier are needed.");
  }
  auto it = codes_granted_.find(code);
  if (it == codes_granted_.end()) return error(400, "invalid_grant", "That code is not known.");
  // PKCE S256: the verifier must hash to the challenge the start named.
  const auto digest = tovelo_common::crypto::sha256(tovelo_common::crypto::bytes_of(verifier));
  if (tovelo_common::encoding::base64url_encode(digest) != it->second.start.code_challenge) {
    return error(400, "invalid_grant", "The code verifier does not match.");
  }
  return it->second;
}

HttpReply AccountApi::oauth_redeem(const HttpRequest& r) {
  const auto body = r.json();
  std::string code, device_id, public_key, signature;
  if (!text_at(body, "code", code) || !body.contains("device") || !text_at(body["device"], "id", device_id) ||
      !text_at(body["device"], "public_key", public_key) || !text_at(body, "signature", signature)) {
    return error(400, "bad_request", "The redeem request is incomplete.");
  }
  const std::int64_t now = now_ms();
  std::lock_guard lock(mu_);
  auto checked = check_code(body);
  if (auto* reply = std::get_if<HttpReply>(&checked)) return *reply;
  const Granted granted = std::get<Granted>(checked);
  // A code from a start with a bearer token belongs to `link_identity()`.
  if (granted.start.link_email) return error(400, "invalid_grant", "That code adds an identity.");
  auto key = tovelo_common::encoding::base64_decode(public_key);
  auto sig = tovelo_common::encoding::base64_decode(signature);
  // Signing the code together with the device id ties this sign-in to the holder of the device
  // key.
  const std::string message = std::string(SIGN_IN_TAG) + "\n" + code + "\n" + device_id;
  if (!key || key->size() != 32 || !sig || sig->size() != 64 ||
      tovelo_common::crypto::ed25519_verify(*key, *sig, tovelo_common::crypto::bytes_of(message)) !=
          tovelo_common::crypto::VerifyResult::Ok) {
    return error(401, "bad_signature", "The signature does not match.");
  }
  std::string email;
  if (granted.grant.email) {
    email = *granted.grant.email;
  } else {
    std::string given, given_code;
    // Without an e-mail from the provider, the first redeem ends in 409 and leaves the code in
    // place. The app then sends the same code again with "email" and the "email_code" mailed to
    // that address.
    if (!text_at(body, "email", given)) {
      nlohmann::json answer{{"error", "email_needed"}, {"message", "An e-mail address is needed."}};
      if (granted.grant.proposed_email) answer["email"] = *granted.grant.proposed_email;
      return HttpReply::json(409, answer);
    }
    auto c = codes_.find(given);
    // The iterator is read only after the check against `end()`. These are the same single-use
    // codes that `verify_code()` takes.
    if (!text_at(body, "email_code", given_code) || c == codes_.end() || c->second != given_code) {
      return error(401, "email_code_invalid", "That code is not right.");
    }
    codes_.erase(c);
    email = given;
  }
  codes_granted_.erase(code);
  return open_session(email, device_id, public_key, body["device"], now);
}

HttpReply AccountApi::link_identity(const HttpRequest& r) {
  auto who = bearer(r);
  if (!who) return error(401, "unauthorized", "Sign in first.");
  const auto body = r.json();
  std::lock_guard lock(mu_);
  auto checked = check_code(body);
  if (auto* reply = std::get_if<HttpReply>(&checked)) return *reply;
  const Granted granted = std::get<Granted>(checked);
  // An empty `link_email` never equals a string, so codes from a plain sign-in are refused here as
  // well.
  if (granted.start.link_email != who->email) return error(400, "invalid_grant", "That code is for another account.");
  codes_granted_.erase(body["code"].get<std::string>());
  char id[40];
  std::snprintf(id, sizeof id, "00000000-0000-4000-9000-%012llu", static_cast<unsigned long long>(next_identity_++));
  nlohmann::json identity{{"id", id}, {"provider", granted.start.provider}};
  if (granted.grant.email) identity["email"] = *granted.grant.email;
  accounts_[who->email].push_back(identity);
  return HttpReply::json(200, identity);
}

}  // namespace tovelo_testing
