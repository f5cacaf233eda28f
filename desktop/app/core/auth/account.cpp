/*
 * Ends a session or a whole account and manages the sign-in identities linked to it, handing
 * failures back as values. Sign-out and deletion follow one path: leave the running session
 * through the link, load the stored item, talk to the service, save the item without its session,
 * then tell the link. They differ on failure: sign-out stops when the item can't be saved, while
 * deletion goes on once the service has confirmed. Both build their requests by hand to control
 * which token is sent; the identity calls let `auth.authorized` find one.
 */
#include "app/core/auth/account.hpp"

#include "app/core/app_core/core.hpp"
#include "app/core/auth/email.hpp"
#include "app/core/auth/texts.hpp"
#include "common/log/log.hpp"

namespace core::auth {

namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto l = tovelo_common::log::get("tovelo_desktop_lib::core::auth");
  return l;
}

bool ok_status(const Answer& a) { return a.status >= 200 && a.status <= 299; }

// The service's answer to a request that must succeed, or its error.
std::expected<Answer, AuthError> accepted(std::expected<Answer, AuthError> answer) {
  // A failed send passes through unchanged, and an answer outside 200 to 299, such as 404, becomes
  // an error too, so callers have a single case to test.
  if (!answer) return answer;
  if (!ok_status(*answer)) return std::unexpected(server_error(*answer));
  return answer;
}

// Both callers run this before they read the item, so the link is stopped and a pending browser
// sign-in cancelled even when the store can't be read.
void leave_session(AccountLink& link, Auth& auth) {
  link.end_problem();
  link.disconnect();
  auth.oauth_cancel();
}

}  // namespace

std::expected<void, AuthError> sign_out(Auth& auth, AccountLink& link) {
  leave_session(link, auth);
  auto item = auth.load();
  if (!item) return std::unexpected(item.error());
  // With no item there is no session to end, but the link is still told, as after a full sign-out.
  if (!*item) {
    link.signed_out();
    return {};
  }
  StoredAuth kept = **item;
  if (kept.session) {
    // The stored token as it is: a refresh first would only prolong what is being ended.
    Request logout{Method::Post, "/auth/logout", std::nullopt, kept.session->token};
    // Only a failed send is logged here; the status of an answer is not looked at. In both cases
    // the session is removed below.
    if (auto ended = auth.transport().send(logout); !ended) {
      logger()->warn("sign-out on the server failed: {}", ended.error().user_text());
    }
    kept.session.reset();
  }
  // `save` changes the cached item only after the store took it, so after a failure the session is
  // still there and calling again repeats the whole sign-out.
  if (auto saved = auth.save(kept); !saved) return std::unexpected(saved.error());
  link.signed_out();
  return {};
}

std::expected<void, std::string> delete_account(Auth& auth, AccountLink& link,
                                                const std::function<db::Result<void>()>& clear_local_data) {
  leave_session(link, auth);
  auto item = auth.load();
  if (!item) return std::unexpected(item.error().user_text());
  // The noted token is the one the delete request carried. A retry that still finds it in the item
  // goes straight to the local steps, because the service no longer knows the account.
  const bool confirmed_before = *item && (*item)->session && auth.account_deleted((*item)->session->token);
  if (!confirmed_before) {
    auto token = auth.fresh_token();
    if (!token) return std::unexpected(token.error().user_text());
    if (!*token) return std::unexpected(AuthError::signed_out().user_text());
    auto answer = accepted(auth.transport().send(Request{Method::Delete, "/me", std::nullopt, **token}));
    if (!answer) return std::unexpected(answer.error().user_text());
    // Noted before the local steps, since any of them may fail and lead to a retry.
    auth.note_account_deleted(**token);
  }

  // The account is gone at the service: every local step runs, and the first failure is told.
  std::optional<std::string> first_failure;
  auto note = [&](std::string text) {
    if (!first_failure) first_failure = std::move(text);
  };
  // Read again because `fresh_token` may have stored a refreshed session since the first load.
  if (auto now = auth.load(); !now) {
    note(now.error().user_text());
  } else if (*now) {
    StoredAuth kept = **now;
    kept.session.reset();
    if (auto saved = auth.save(kept); !saved) note(saved.error().user_text());
  }
  link.forget_conversation();
  if (auto cleared = clear_local_data(); !cleared) note(cleared.error().text());
  link.signed_out();
  if (first_failure) return std::unexpected(*first_failure);
  return {};
}

// The lambda borrows `core` only while this call runs.
std::expected<void, std::string> delete_account(Core& core, AccountLink& link) {
  return delete_account(*core.auth(), link, [&core] { return core.clear_local_data(); });
}

std::expected<std::vector<std::string>, AuthError> providers(Auth& auth) {
  auto answer = accepted(auth.transport().send(Request{Method::Get, "/auth/providers", std::nullopt, std::nullopt}));
  if (!answer) return std::unexpected(answer.error());
  std::vector<std::string> words;
  const auto& b = answer->body;
  // A body without a `providers` array gives an empty list, not an error.
  if (b.is_object() && b.contains("providers") && b["providers"].is_array()) {
    for (const auto& p : b["providers"]) {
      // Other entries are skipped: ["google", 7, "other"] gives just "google".
      if (p.is_string() && (p == "apple" || p == "google" || p == "microsoft")) words.push_back(p.get<std::string>());
    }
  }
  return words;
}

std::expected<tovelo_common::json::Value, AuthError> identities(Auth& auth) {
  auto answer = accepted(auth.authorized(Method::Get, "/me/identities", std::nullopt));
  if (!answer) return std::unexpected(answer.error());
  return std::move(answer->body);
}

std::expected<void, AuthError> remove_identity(Auth& auth, std::string_view id) {
  // The id becomes part of the request path, so only hex digits and hyphens may get through; text
  // like "a/b" is refused here with 400 and nothing is sent.
  auto uuid = parse_uuid(id);
  if (!uuid) return std::unexpected(AuthError::service("bad_identity", texts::word(texts::UNKNOWN_IDENTITY), 400));
  auto answer = accepted(auth.authorized(Method::Delete, "/me/identities/" + *uuid, std::nullopt));
  if (!answer) return std::unexpected(answer.error());
  return {};
}

std::optional<std::string> parse_uuid(std::string_view text) {
  std::string s = trim_text(text);
  std::string_view v = s;
  // Lowers only the text, so `prefix` must be given in lower case. On a mismatch `v` stays as it
  // was.
  auto strip_prefix_ci = [&](std::string_view prefix) {
    if (v.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      char c = v[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    v.remove_prefix(prefix.size());
    return true;
  };
  // Braces and the urn prefix are accepted only around the hyphenated form; 32 bare digits inside
  // braces give none.
  bool hyphenated_only = false;
  if (v.size() >= 2 && v.front() == '{' && v.back() == '}') {
    v = v.substr(1, v.size() - 2);
    hyphenated_only = true;
  } else if (strip_prefix_ci("urn:uuid:")) {
    hyphenated_only = true;
  }
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  std::string digits;
  if (v.size() == 36) {
    for (std::size_t i = 0; i < 36; ++i) {
      // Hyphens at 8, 13, 18 and 23 split the 36 characters into groups of 8, 4, 4, 4 and 12.
      const bool dash_here = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash_here ? v[i] != '-' : !hex(v[i])) return std::nullopt;
      if (!dash_here) digits.push_back(v[i]);
    }
  } else if (v.size() == 32 && !hyphenated_only) {
    for (char c : v)
      if (!hex(c)) return std::nullopt;
    digits = std::string(v);
  } else {
    return std::nullopt;
  }
  for (char& c : digits)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  // Both forms have been reduced to 32 digits here, so these fixed offsets stay in range.
  return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" + digits.substr(16, 4) +
         "-" + digits.substr(20);
}

}  // namespace core::auth
