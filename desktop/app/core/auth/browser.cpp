/*
 * Runs a browser sign-in from the first request to the stored session. start_browser_sign_in
 * claims an attempt in Auth, gets the page address from the service and spawns wait_for_browser,
 * which accepts loopback connections until a callback, a cancel or the deadline. A callback moves
 * to the blocking executor, where finish_browser_sign_in redeems or links the code. The attempt
 * held by Auth is the shared state: each step names it by id, and the result of drop_attempt,
 * keep_code or set_page_url tells whether that step may still report. The command functions at the
 * end turn results into user texts.
 */
#include "app/core/auth/browser.hpp"

#include <chrono>
#include <exception>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "app/core/auth/email.hpp"
#include "app/core/auth/texts.hpp"
#include "common/crypto/crypto.hpp"
#include "common/encoding/base64.hpp"
#include "common/log/log.hpp"
#include "common/text/utf8.hpp"

namespace core::auth {

namespace asio = boost::asio;
using tovelo_common::json::Value;

namespace {

// The static is initialised once, on first use, and C++ makes that initialisation thread-safe, so
// workers and the strand can log without further locking.
const std::shared_ptr<spdlog::logger>& logger() {
  static const auto l = tovelo_common::log::get("tovelo_desktop_lib::core::auth");
  return l;
}

// Failures that may pass: the service out of reach, overloaded or failing.
bool passing_trouble(const AuthError& e) {
  if (e.is<AuthError::Network>()) return true;
  if (e.is<AuthError::Service>()) {
    const auto status = e.as<AuthError::Service>().status;
    // With 503 or 429 the code is worth another try; with 400 or 401 the service has given its
    // verdict and the attempt ends.
    return status >= 500 || status == 429;
  }
  return false;
}

// None stands for a body that is no object as well as for a missing or non-string "error". None
// compares unequal to every word, so such answers fall through to the general server_error.
std::optional<std::string> error_word(const Answer& a) {
  if (!a.body.is_object()) return std::nullopt;
  auto it = a.body.find("error");
  if (it == a.body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// The comparison is exact and case-sensitive: "google" passes, "Google" does not.
bool is_provider(std::string_view word) { return word == "apple" || word == "google" || word == "microsoft"; }

// n counts raw bytes, not characters: 32 bytes become 43 characters of text.
std::expected<std::string, AuthError> random_base64url(std::size_t n, tovelo_common::random::RandomSource& source) {
  auto bytes = random_bytes(n, source);
  if (!bytes) return std::unexpected(bytes.error());
  return tovelo_common::encoding::base64url_encode(*bytes);
}

// The hash covers the verifier's text as it is later sent, not the random bytes it was encoded
// from. The 32-byte digest again gives 43 characters.
std::string code_challenge(std::string_view verifier) {
  return tovelo_common::encoding::base64url_encode(tovelo_common::crypto::sha256(tovelo_common::crypto::bytes_of(verifier)));
}

// Made locally, without asking the service, when a command finds no attempt it can act on.
AuthError no_sign_in() { return AuthError::service("no_sign_in", texts::word(texts::NO_SIGN_IN), 409); }

std::optional<std::string> sign_in_page(std::string_view address) {
  // Browsers read a backslash in an https address as a slash, so they could see another host than
  // the parser does.
  if (address.find('\\') != std::string_view::npos) return std::nullopt;
  auto u = boost::urls::parse_uri(address);
  if (!u || u->scheme_id() != boost::urls::scheme::https || !u->has_authority()) return std::nullopt;
  // The default port is no port of its own; any other is.
  if (u->has_port() && !u->port().empty()) {
    // Leading zeros don't change a port number: "0443" is cut to "443" and accepted, "8443" is
    // refused. The loop leaves at least one digit, so "000" ends as "0".
    std::string_view port = u->port();
    while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
    if (port != "443") return std::nullopt;
  }
  if (!u->encoded_user().empty() || !u->encoded_password().empty()) return std::nullopt;
  std::string host = u->host();
  // Host names ignore case, so ASCII letters are folded before the comparison. The match is on the
  // whole name: a subdomain of a listed host is refused.
  for (char& c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (host != SIGN_IN_HOST_APPLE && host != SIGN_IN_HOST_GOOGLE && host != SIGN_IN_HOST_MICROSOFT) return std::nullopt;
  std::string out = "https://" + host;
  out += u->encoded_path().empty() ? std::string("/") : std::string(u->encoded_path());
  if (u->has_query()) out += "?" + std::string(u->encoded_query());
  if (u->has_fragment()) out += "#" + std::string(u->encoded_fragment());
  return out;
}

std::expected<void, std::string> open_sign_in_page(std::string_view address, const links::Opener& opener) {
  // The opener receives the normalised page, not the address as given, so what was checked is also
  // what gets opened.
  auto page = sign_in_page(address);
  if (!page) return std::unexpected(std::string("only the sign-in pages of Apple, Google and Microsoft can be opened"));
  if (!links::safe_url(*page)) return std::unexpected(std::string("only https addresses can be opened"));
  return opener(*page);
}

std::optional<std::string> normalize_optional_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(trim_text(*text));
  // The root locale keeps the result independent of the user's language; under Turkish rules "I"
  // would become a dotless i and the address would no longer match. Text of blanks alone gives an
  // empty string, not none.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::expected<std::optional<std::string>, AuthError> start_browser_sign_in(const std::shared_ptr<Auth>& auth,
                                                                          const DeviceDetails& details,
                                                                          std::string provider, bool link,
                                                                          std::shared_ptr<SignInSink> sink,
                                                                          const Executors& executors) {
  // This check and the verifier come before the claim, so a failure in either leaves an earlier
  // pending attempt untouched.
  if (!is_provider(provider)) {
    return std::unexpected(AuthError::service("unknown_provider", texts::word(texts::PROVIDER_UNAVAILABLE), 400));
  }
  auto verifier = random_base64url(32, auth->random());
  if (!verifier) return std::unexpected(verifier.error());
  const std::string challenge = code_challenge(*verifier);
  // The sender goes into the pending attempt and the receiver to the waiting task, so Auth can end
  // the task without knowing it.
  auto [cancel_sender, cancel_receiver] = CancelSignal::make();
  const std::uint64_t id = auth->next_attempt_number();
  // Claimed before the blocking calls below, so that a cancel or a newer start during them is
  // noticed by the later steps.
  auth->claim_attempt(PendingSignIn{details, provider, *verifier, std::nullopt, std::nullopt, std::move(cancel_sender),
                                    id, link});

  // Whoever removes the attempt reports its end. If drop_attempt gives false, a cancel or a newer
  // start came first and the error is swallowed: the caller gets none instead.
  auto fail = [&](AuthError e) -> std::expected<std::optional<std::string>, AuthError> {
    if (auth->drop_attempt(id)) return std::unexpected(std::move(e));
    logger()->info("sign-in with {}: cancelled before the server answered", provider);
    return std::optional<std::string>{};
  };

  std::optional<std::string> token;
  // Linking adds an identity to an existing account, so it needs a session; a plain sign-in sends
  // its start request without a token.
  if (link) {
    auto fresh = auth->fresh_token();
    if (!fresh) return fail(fresh.error());
    if (!*fresh) return fail(AuthError::signed_out());
    token = std::move(*fresh);
  }
  auto identity = auth->identity();
  if (!identity) return fail(identity.error());
  // Drawn separately from the verifier, because the state goes to the service in clear while only
  // the verifier's hash does at this stage.
  auto state = random_base64url(32, auth->random());
  if (!state) return fail(state.error());

  // Each attempt's listener and waiting task share one strand.
  auto strand = asio::make_strand(executors.io);
  // The listener must be bound before the request, since its port is part of the body.
  auto listener = CallbackListener::bind(strand);
  if (!listener) {
    logger()->warn("could not listen for the browser: {}", listener.error().as<AuthError::Listener>().message);
    return fail(listener.error());
  }
  const std::uint16_t port = listener->port();

  Value body = Value::object();
  body["provider"] = provider;
  body["code_challenge"] = challenge;
  body["state"] = *state;
  body["port"] = port;
  body["device_id"] = identity->device_id;
  Request request = post("/auth/oauth/start", std::move(body));
  request.token = std::move(token);
  auto answer = auth->transport().send(request);
  if (!answer) return fail(answer.error());
  if (answer->status < 200 || answer->status > 299) return fail(server_error(*answer));
  auto url = string_field(answer->body, "/url");
  if (!url) return fail(url.error());
  auto page = sign_in_page(*url);
  if (!page) return fail(AuthError::service("bad_response", texts::word(texts::NOT_A_SIGN_IN_PAGE), 200));

  // The last check before the task starts: the attempt may have ended while the service answered.
  // A cancel after this point is caught by the task itself, which looks at its receiver first.
  if (!auth->set_page_url(id, *page)) {
    logger()->info("sign-in with {}: cancelled before the server answered", provider);
    return std::optional<std::string>{};
  }
  logger()->info("sign-in with {}: waiting for the browser on port {}", provider, port);
  // The task takes over the listener, the receiver and the sink. The state is shared because
  // several connections may be served at once, each comparing against it.
  asio::co_spawn(strand,
                 wait_for_browser(std::move(*listener), provider, auth,
                                  std::make_shared<const std::string>(std::move(*state)), std::move(cancel_receiver),
                                  std::move(sink), id, executors.blocking),
                 asio::detached);
  return std::optional<std::string>{std::move(*page)};
}

namespace {

// After the browser came back: redeem or report, on the blocking pool.
void handle_return(const std::shared_ptr<Auth>& auth, const std::string& provider, SignInSink& sink, std::uint64_t id,
                   const Callback& callback) {
  sink.browser_returned();
  if (const auto* code = std::get_if<Callback::Code>(&callback.value)) {
    auto result = finish_browser_sign_in(*auth, id, code->code, std::nullopt, std::nullopt);
    if (result) {
      // An empty result means the attempt ended elsewhere, so the sink hears nothing more.
      if (*result) sink.finished(**result);
      return;
    }
    // An error arrives here only for passing trouble, after the code was kept. The first redeem
    // gives the attempt up all the same; a kept code lives on only after an e-mail question.
    if (!auth->drop_attempt(id)) return;
    SignInOutcome outcome = failed(result.error());
    logger()->info("sign-in with {}: {}", provider, outcome.label());
    sink.finished(outcome);
    return;
  }
  const std::string& error = std::get<Callback::Error>(callback.value).error;
  // Dropping comes before reporting, so a cancel that got in first keeps the sink silent.
  if (!auth->drop_attempt(id)) return;
  SignInOutcome outcome = error == "cancelled" ? SignInOutcome{SignInOutcome::Cancelled{}}
                                               : SignInOutcome{SignInOutcome::Failed{error, failed_message(provider)}};
  logger()->info("sign-in with {}: {}", provider, outcome.label());
  sink.finished(outcome);
}

}  // namespace

asio::awaitable<void> wait_for_browser(CallbackListener listener, std::string provider, std::shared_ptr<Auth> auth,
                                       std::shared_ptr<const std::string> expected_state, CancelSignal::Receiver cancel,
                                       std::shared_ptr<SignInSink> sink, std::uint64_t id,
                                       asio::any_io_executor blocking) {
  using namespace asio::experimental::awaitable_operators;
  const auto strand = co_await asio::this_coro::executor;
  // Fixed once for the whole attempt: stray connections and failed accepts don't extend it.
  const auto deadline = std::chrono::steady_clock::now() + auth->browser_timeout();
  auto channel = std::make_shared<CallbackChannel>();
  // The poke holds the timer only weakly, so one that runs after this coroutine has ended does
  // nothing.
  auto wake = std::make_shared<asio::steady_timer>(strand);
  // Changes from other threads cut the current wait short; the loop then looks again.
  auto poke = [strand, weak = std::weak_ptr(wake)] {
    asio::post(strand, [weak] {
      if (auto w = weak.lock()) w->cancel();
    });
  };
  channel->on_arrival(poke);
  cancel.watch(poke);

  enum class End { Cancelled, TimedOut, Returned };
  End end = End::Cancelled;
  std::optional<Callback> callback;
  std::optional<std::chrono::steady_clock::time_point> paused_until;
  for (;;) {
    // The order of the checks decides ties: a cancel wins over a callback already received, and a
    // received callback wins over the deadline.
    if (cancel.stopped()) {
      end = End::Cancelled;
      break;
    }
    if ((callback = channel->try_receive())) {
      end = End::Returned;
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      end = End::TimedOut;
      break;
    }
    if (paused_until && now < *paused_until) {
      // The pause never outlasts the deadline: with 40 ms left, a 100 ms pause ends after 40.
      wake->expires_at(std::min(*paused_until, deadline));
      co_await wake->async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    paused_until.reset();
    wake->expires_at(deadline);
    // Connections are served on the attempt's strand too: they only wait, never block.
    auto got = co_await (listener.acceptor().async_accept(asio::as_tuple(asio::use_awaitable)) ||
                         wake->async_wait(asio::as_tuple(asio::use_awaitable)));
    // The timer finished first, by deadline or by a poke; the checks at the top of the loop find
    // out which.
    if (got.index() != 0) continue;
    auto [ec, socket] = std::move(std::get<0>(got));
    if (ec) {
      // An accept error that persists, such as too few file descriptors, would otherwise make the
      // loop spin.
      paused_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
      continue;
    }
    // Each connection gets its own coroutine, so a slow or silent one doesn't hold up the accept
    // of the real callback.
    asio::co_spawn(socket.get_executor(),
                   serve_callback(std::move(socket), expected_state, channel, listener.read_timeout), asio::detached);
  }
  listener.close();
  channel->close();
  cancel.watch(nullptr);

  switch (end) {
    case End::Cancelled:
      // No drop and no report: the side that cancelled has already removed the attempt.
      co_return;
    case End::TimedOut:
      // A cancel may have removed the attempt since the loop's last check; then the timeout goes
      // unreported.
      if (!auth->drop_attempt(id)) co_return;
      logger()->info("sign-in with {}: timed out", provider);
      sink->finished(SignInOutcome{SignInOutcome::TimedOut{}});
      co_return;
    case End::Returned:
      // Redeeming waits for the service and the keychain, which would stall the io executor. The
      // captured shared pointers keep auth and the sink alive after this coroutine ends.
      asio::post(blocking, [auth, provider, sink, id, cb = std::move(*callback)] {
        handle_return(auth, provider, *sink, id, cb);
      });
      co_return;
  }
}

std::expected<std::optional<SignInOutcome>, AuthError> finish_browser_sign_in(
    Auth& auth, std::uint64_t id, const std::string& code, const std::optional<std::string>& email,
    const std::optional<std::string>& email_code) {
  auto attempt = auth.pending(id);
  if (!attempt) return std::optional<SignInOutcome>{};

  // The service's verdict before the keep-or-drop step.
  struct Accepted {
    Value answer;
  };
  using Verdict = std::variant<Accepted, SignInOutcome, AuthError>;
  // Only gathers the verdict and leaves the pending attempt alone, so that each way out of the
  // exchange meets the single keep-or-drop step below.
  Verdict verdict = [&]() -> Verdict {
    // Linking rests on the bearer token of the current session, so it sends neither device block
    // nor signature, and no new session is stored.
    if (attempt->link) {
      Value body = Value::object();
      body["code"] = code;
      body["code_verifier"] = attempt->code_verifier;
      auto answer = auth.authorized(Method::Post, "/me/identities", std::move(body));
      if (!answer) return answer.error();
      if (answer->status < 200 || answer->status > 299) return server_error(*answer);
      return SignInOutcome{SignInOutcome::Linked{answer->body}};
    }
    auto identity = auth.identity();
    if (!identity) return identity.error();
    auto key = signing_key(*identity);
    if (!key) return key.error();
    Value body = Value::object();
    body["code"] = code;
    body["code_verifier"] = attempt->code_verifier;
    body["device"] = device_block(identity->device_id, key->public_key, attempt->details);
    // The signature covers the code together with the device id, tying this redeem to the key
    // whose public half is in the device block.
    body["signature"] = sign(*key, sign_in_message(code, identity->device_id));
    if (email) body["email"] = trim_text(*email);
    if (email_code) body["email_code"] = trim_text(*email_code);
    auto answer = auth.transport().send(post("/auth/oauth/redeem", std::move(body)));
    if (!answer) return answer.error();
    // Must be read before the body is moved into Accepted.
    const auto word = error_word(*answer);
    if (answer->status == 200) return Accepted{std::move(answer->body)};
    // Counts as a wrong code only if one was sent. Without one, the same answer is an ordinary 401
    // error and ends the attempt.
    if (answer->status == 401 && word == "email_code_invalid" && email_code) {
      return SignInOutcome{SignInOutcome::CodeInvalid{}};
    }
    if (answer->status == 409 && word == "email_needed") {
      std::optional<std::string> proposed;
      if (answer->body.is_object() && answer->body.contains("email") && answer->body["email"].is_string()) {
        proposed = normalize_optional_text(answer->body["email"].get<std::string>());
        // A blank proposal is treated like a missing one, so the outcome never carries an empty
        // address.
        if (proposed && proposed->empty()) proposed.reset();
      }
      return SignInOutcome{SignInOutcome::EmailNeeded{attempt->provider, std::move(proposed)}};
    }
    return server_error(*answer);
  }();

  const auto* outcome = std::get_if<SignInOutcome>(&verdict);
  const auto* error = std::get_if<AuthError>(&verdict);
  // The code is kept where another try can succeed: an address is needed, the mailed code was
  // wrong, or the trouble may pass. After success, a link or a final refusal it is dropped.
  const bool keep = (outcome && (outcome->is<SignInOutcome::EmailNeeded>() || outcome->is<SignInOutcome::CodeInvalid>())) ||
                    (error && passing_trouble(*error));
  // Both calls also tell whether the attempt was still pending, so deciding and checking are one
  // step.
  const bool still_pending = keep ? auth.keep_code(id, code) : auth.drop_attempt(id);
  const std::string& provider = attempt->provider;
  if (!still_pending) {
    logger()->info("sign-in with {}: ended while the server answered; nothing is kept", provider);
    if (const auto* accepted = std::get_if<Accepted>(&verdict)) {
      // The service opened a session for an attempt nobody waits for: end it there.
      const auto& a = accepted->answer;
      if (a.is_object() && a.contains("token") && a["token"].is_string() && !a["token"].get<std::string>().empty()) {
        // The new token was never stored, so it goes along as this request's own bearer token. A
        // failure is only logged, as nobody waits for the result.
        Request logout{Method::Post, "/auth/logout", std::nullopt, a["token"].get<std::string>()};
        if (auto ended = auth.transport().send(logout); !ended) {
          logger()->warn("could not end the session of a cancelled sign-in: {}", ended.error().user_text());
        }
      }
    }
    return std::optional<SignInOutcome>{};
  }

  SignInOutcome result;
  if (keep) {
    if (error) {
      logger()->info("sign-in with {}: the server could not be reached ({}); the code waits", provider,
                     error->user_text());
      // The only error return of this function; final failures come back as a Failed outcome, so
      // callers can take an error to mean that the code was kept.
      return std::unexpected(*error);
    }
    result = *outcome;
  } else if (const auto* accepted = std::get_if<Accepted>(&verdict)) {
    // The session is stored only after the drop succeeded, so a sign-in cancelled during the
    // exchange leaves nothing in the keychain. If storing fails, the attempt is already gone and
    // the user has to start again.
    auto identity = auth.identity();
    auto started = identity ? auth.start_session(*identity, accepted->answer)
                            : std::expected<std::pair<std::string, std::string>, AuthError>(std::unexpected(identity.error()));
    result = started ? SignInOutcome{SignInOutcome::SignedIn{started->first, started->second}} : failed(started.error());
  } else if (outcome) {
    result = *outcome;
  } else {
    result = failed(*error);
  }
  logger()->info("sign-in with {}: {}", provider, result.label());
  return std::optional<SignInOutcome>{std::move(result)};
}

std::expected<void, std::string> oauth_start_command(const std::shared_ptr<Auth>& auth, const DeviceDetails& details,
                                                     std::string provider, bool link,
                                                     std::shared_ptr<SignInSink> sink, const Executors& executors,
                                                     const links::Opener& opener) {
  auto page = start_browser_sign_in(auth, details, std::move(provider), link, std::move(sink), executors);
  if (!page) return std::unexpected(page.error().user_text());
  // Replaced or cancelled meanwhile: this counts as success, and no page is opened for the old
  // attempt.
  if (!*page) return {};
  if (auto opened = open_sign_in_page(**page, opener); !opened) {
    logger()->warn("could not open the browser for sign-in: {}", opened.error());
    // The waiting task is already running and would hold its port until the deadline. A cancelled
    // task doesn't call the sink, so the returned text is the sole report of this failure.
    auth->oauth_cancel();
    return std::unexpected(texts::word(texts::BROWSER_NOT_OPENED));
  }
  return {};
}

std::expected<SignInOutcome, std::string> oauth_continue_command(Auth& auth, const std::optional<std::string>& email,
                                                                 const std::optional<std::string>& email_code,
                                                                 SignedInHook& hook) {
  // A code is there only after an earlier redeem kept it; before the browser has returned, the
  // answer is no_sign_in.
  auto kept = auth.kept_code();
  if (!kept) return std::unexpected(no_sign_in().user_text());
  auto result = finish_browser_sign_in(auth, kept->first, kept->second, email, email_code);
  if (!result) return std::unexpected(result.error().user_text());
  // The attempt ended while the service answered, which the user sees as having no sign-in.
  if (!*result) return std::unexpected(no_sign_in().user_text());
  // Other outcomes, such as a further question for the mailed code, bring no new session to
  // connect with.
  if ((*result)->is<SignInOutcome::SignedIn>()) hook.connect();
  return std::move(**result);
}

std::expected<void, std::string> oauth_reopen_command(Auth& auth, const links::Opener& opener) {
  // The page exists only once set_page_url has run, so a reopen during the start request also
  // gives no_sign_in.
  auto page = auth.oauth_url();
  if (!page) return std::unexpected(no_sign_in().user_text());
  if (auto opened = open_sign_in_page(*page, opener); !opened) {
    logger()->warn("could not open the browser for sign-in: {}", opened.error());
    // Unlike a failed start, this leaves the attempt pending: the first page may still be open in
    // the browser, and reopening can be tried again.
    return std::unexpected(texts::word(texts::BROWSER_NOT_OPENED));
  }
  return {};
}

}  // namespace core::auth
