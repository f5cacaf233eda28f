// The bodies of the account commands: thin calls of the sign-in and account operations, with the
// service client as their link and `WindowSignIn` as each browser sign-in's sink.
#include <boost/asio/thread_pool.hpp>

#include "app/core/app_core/core.hpp"
#include "app/core/auth/account.hpp"
#include "app/core/auth/email.hpp"
#include "app/core/links/links.hpp"
#include "app/shell/commands.hpp"
#include "app/shell/main_window.hpp"
#include "app/shell/sign_in_sink.hpp"
#include "common/json/writer.hpp"
#include "common/log/log.hpp"

namespace shell {

void WindowSignIn::browser_returned() { tray::show_main(app_); }

// Starts the client's connection before the page hears of the sign-in, so a page that reacts to
// the event finds the connection already under way. `client_` may be null, and then the outcome is
// only passed on. A failed send is logged and goes no further, since the sign-in itself has
// already been decided.
void WindowSignIn::finished(const core::auth::SignInOutcome& outcome) {
  if (outcome.is<core::auth::SignInOutcome::SignedIn>() && client_) client_->connect();
  if (auto sent = app_.emit("sign_in", outcome.serialize()); !sent) {
    tovelo_common::log::get(log_target)->warn("could not send the sign-in outcome to the window: {}", sent.error());
  }
}

}  // namespace shell

namespace shell::commands {

namespace {

namespace auth = core::auth;
namespace json = tovelo_common::json;

// The service client as sign-in, sign-out and deletion see it.
class ClientLink final : public auth::AccountLink {
 public:
  // Holds a plain reference, so a link must not outlive the client it was made from. The commands
  // below build one on the stack for a single call.
  explicit ClientLink(ServiceClient& client) : client_(client) {}
  void connect() override { client_.connect(); }
  void end_problem() override { client_.end_problem(protocol::EndReason::user_closed); }
  void disconnect() override { client_.disconnect(); }
  void forget_conversation() override { client_.forget_conversation(); }
  // Signing out also empties what was waiting to be sent, so it cannot go out under the next
  // account.
  void signed_out() override { client_.clear_outgoing(); }

 private:
  ServiceClient& client_;
};

// The pools that browser sign-ins run on: the listener and its timers, and their blocking work.
// Made on first use and kept in the state container for the life of the process.
struct SignInPools {
  // Two separate pools, so that blocking work which fills its own threads cannot hold up the
  // listener or its timers.
  boost::asio::thread_pool io{2};
  boost::asio::thread_pool blocking{2};
};

// After making the pools it asks the container for them again, so the executors come from the
// instance the container holds and not from a local copy. An executor only refers to its pool, so
// the container has to keep the pools alive for as long as a sign-in runs.
auth::Executors sign_in_executors(Shell& app) {
  auto pools = app.state().get<SignInPools>();
  if (!pools) {
    (void)app.state().put(std::make_shared<SignInPools>());
    pools = app.state().get<SignInPools>();
  }
  return {pools->io.get_executor(), pools->blocking.get_executor()};
}

// Missing device details do not stop a sign-in: a default-made record stands in for them.
auth::DeviceDetails details_of(const core::Core& c) { return c.device_details().value_or(auth::DeviceDetails{}); }

// An opener placed in the state container takes precedence over the system's one. The second test
// matters because calling an empty function object would throw.
core::links::Opener opener_of(Shell& app) {
  if (auto o = app.state().get<SignInOpener>(); o && o->open) return o->open;
  return core::links::open;
}

// An answer is JSON text, so a success without a value is the literal `null` and not an empty
// string.
Answer null_answer() { return std::string("null"); }

Answer failure(const std::string& text) { return std::unexpected(json_text(text)); }

// Maps success to `null` and an error to its text. The choice is made at compile time because only
// `AuthError` has `user_text()`; for other error types the error itself must be usable as a
// string, as `failure` takes one.
template <class E>
Answer null_or(const std::expected<void, E>& r) {
  if (r) return null_answer();
  if constexpr (std::is_same_v<E, auth::AuthError>) {
    return failure(r.error().user_text());
  } else {
    return failure(r.error());
  }
}

// Shared by sign-in (`link` false) and adding an identity (`link` true). The answer covers only
// the start; the outcome comes later through the sink's `finished`, which is why the sink is
// shared and not local to this call.
Answer browser_start(const Args& a, Shell& app, bool link) {
  auto sink = std::make_shared<WindowSignIn>(app, a.client);
  return null_or(auth::oauth_start_command(a.core->auth(), details_of(*a.core), a.text(0), link, std::move(sink),
                                           sign_in_executors(app), opener_of(app)));
}

// The e-mail check's record with its keys in their order: "ok", then "email" and "device_id", or
// "error".
std::string verify_record(const json::Value& v) {
  std::string out;
  json::ObjectWriter w(out);
  const bool ok = v.value("ok", false);
  w.field("ok", ok);
  // A key that is absent or not a string is left out, not written as null:
  // {"error":"x","ok":false} becomes {"ok":false,"error":"x"}.
  for (const char* key : {"email", "device_id", "error"}) {
    if (v.contains(key) && v[key].is_string()) w.field(key, v[key].get<std::string>());
  }
  w.end();
  return out;
}

Answer auth_state(const Args& a) {
  // A state that cannot be read is answered as an error, so the page does not mistake it for being
  // signed out.
  auto state = a.core->auth()->state();
  if (!state) return failure(state.error().user_text());
  std::string out;
  json::ObjectWriter w(out);
  if (const auto* in = std::get_if<auth::AuthState::SignedIn>(&state->value)) {
    w.field("state", "signed_in").field("email", in->email).field("device_id", in->device_id);
  } else {
    w.field("state", "signed_out");
  }
  w.end();
  return out;
}

}  // namespace

// Maps each command name to its body. The numbers given to `text` and `optional_text` are argument
// positions, so they must change together with the page's calls.
Bodies account_bodies() {
  return {
      {"auth_request_code", [](const Args& a, Shell&) { return null_or(auth::request_code(*a.core->auth(), a.text(0))); }},
      {"auth_verify_code",
       [](const Args& a, Shell&) -> Answer {
         // The link lives only until this body returns, so the operation may use it during the
         // call but must not keep it.
         ClientLink link(*a.client);
         auto r = auth::verify_code_command(*a.core->auth(), details_of(*a.core), a.text(0), a.text(1), link);
         if (!r) return failure(r.error());
         return verify_record(*r);
       }},
      {"auth_sign_out",
       [](const Args& a, Shell&) {
         ClientLink link(*a.client);
         return null_or(auth::sign_out(*a.core->auth(), link));
       }},
      {"auth_delete_account",
       [](const Args& a, Shell&) {
         ClientLink link(*a.client);
         return null_or(auth::delete_account(*a.core, link));
       }},
      {"auth_providers",
       [](const Args& a, Shell&) -> Answer {
         auto words = auth::providers(*a.core->auth());
         if (!words) return failure(words.error().user_text());
         json::Value out = json::Value::array();
         for (const auto& w : *words) out.push_back(w);
         return json::to_compact(out);
       }},
      {"auth_oauth_start", [](const Args& a, Shell& app) { return browser_start(a, app, false); }},
      {"auth_oauth_continue",
       [](const Args& a, Shell&) -> Answer {
         ClientLink link(*a.client);
         // Both arguments are optional and are passed on as such, leaving it to the operation to
         // decide what an absent one means.
         auto r = auth::oauth_continue_command(*a.core->auth(), a.optional_text(0), a.optional_text(1), link);
         if (!r) return failure(r.error());
         return r->serialize();
       }},
      {"auth_oauth_cancel",
       [](const Args& a, Shell&) {
         // The answer is `null` in every case, so the page cannot tell from it whether a sign-in
         // was under way.
         a.core->auth()->oauth_cancel();
         return null_answer();
       }},
      {"auth_oauth_reopen",
       [](const Args& a, Shell& app) { return null_or(auth::oauth_reopen_command(*a.core->auth(), opener_of(app))); }},
      {"auth_state", [](const Args& a, Shell&) { return auth_state(a); }},
      // The service's answer goes to the page as it came, as data.
      {"identities_list",
       [](const Args& a, Shell&) -> Answer {
         auto list = auth::identities(*a.core->auth());
         if (!list) return failure(list.error().user_text());
         return json::to_compact(*list);
       }},
      {"identity_add", [](const Args& a, Shell& app) { return browser_start(a, app, true); }},
      {"identity_remove",
       [](const Args& a, Shell&) { return null_or(auth::remove_identity(*a.core->auth(), a.text(0))); }},
  };
}

}  // namespace shell::commands
