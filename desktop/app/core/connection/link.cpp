/*
 * Keeps one WebSocket connection up until it is stopped, signed out or given up. connect() starts
 * a supervisor on its own strand or, if one runs, wakes it; the supervisor runs the connection
 * loop and restarts it after an exception. The loop gets a token, opens the stream, sends hello
 * and stays in one session until that ends, then waits with growing delays and tries again. Within
 * a session a reader coroutine fills an inbox while the session handles frames, stop, Pongs and
 * outgoing messages in turn. Messages not confirmed by a Pong return to the queue.
 */
#include "app/core/connection/link.hpp"

#include <deque>
#include <random>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "app/core/auth/http_transport.hpp"
#include "app/core/connection/trouble.hpp"
#include "app/core/tls/tls.hpp"
#include "common/log/log.hpp"

namespace core::connection {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using session::ConnectionState;
using session::ConnectionTrouble;
using session::TroubleKind;
using Clock = std::chrono::steady_clock;
namespace protocol = tovelo_common::generated::protocol;

namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto l = tovelo_common::log::get(log_target);
  return l;
}

// A blocking job on `ex`, awaited from the loop's strand.
template <class F>
asio::awaitable<std::invoke_result_t<F>> run_on(asio::any_io_executor ex, F f) {
  using R = std::invoke_result_t<F>;
  // Only `f` runs on `ex`; the awaiting coroutine resumes on its own executor. An exception from
  // `f` is thrown again at the co_await.
  co_return co_await asio::co_spawn(
      ex, [f = std::move(f)]() mutable -> asio::awaitable<R> { co_return f(); }, asio::use_awaitable);
}

std::chrono::nanoseconds doubled(std::chrono::nanoseconds d, std::chrono::nanoseconds cap) {
  // Comparing with half the cap first keeps the doubling from overflowing or passing the cap: with
  // a cap of 60 s, 20 s becomes 40 s and 40 s becomes 60 s.
  if (d >= cap / 2) return cap;
  return d * 2;
}

Clock::time_point after(std::chrono::nanoseconds d) {
  const auto now = Clock::now();
  // A very long wait becomes the latest possible time point instead of overflowing into the past.
  if (d > Clock::time_point::max() - now) return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(d);
}

// A rotating start among `n` sources, so that none starves when several are ready.
class Rotation {
 public:
  explicit Rotation(std::size_t n) : n_(n), next_(std::random_device{}() % n) {}
  std::size_t start() {
    // With four sources and next_ at 3, the caller tries 3, 0, 1, 2 and starts at 0 the next time.
    // The start moves on whichever source had work.
    const std::size_t s = next_;
    next_ = (next_ + 1) % n_;
    return s;
  }

 private:
  std::size_t n_;
  std::size_t next_;
};

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// How a session or an attempt to connect ended. The defaults describe a lost connection that
// should be tried again; `kind` and `detail` become the trouble shown while waiting.
struct Ended {
  LinkAction action = LinkAction::retry;
  TroubleKind kind = TroubleKind::dropped;
  std::string detail;
  // The connection state became online during the session.
  bool good = false;
};

Ended dropped(std::string detail) { return Ended{LinkAction::retry, TroubleKind::dropped, std::move(detail)}; }

// What the reader coroutine hands to the session, on the session's strand.
struct Inbox {
  struct Frame {
    bool text = true;
    std::string data;
  };
  // Text and binary messages in order of arrival. They stay here after the stream has ended, and
  // the session handles them before it looks at `error`.
  std::deque<Frame> frames;
  // Counts control frames of every kind; the session compares it with the count it last saw.
  std::uint64_t controls = 0;
  // The highest Ping number the service has answered.
  std::uint64_t pong = 0;
  bool done = false;
  boost::system::error_code error;
};

template <class Ws>
void set_options(Ws& ws) {
  // The loop keeps its own time limits; the library's would cut a healthy idle session.
  websocket::stream_base::timeout t{};
  t.handshake_timeout = websocket::stream_base::none();
  t.idle_timeout = websocket::stream_base::none();
  t.keep_alive_pings = false;
  ws.set_option(t);
  // A longer message makes the read fail, which ends the session like any other read error.
  ws.read_message_max(max_message_bytes);
  // Each outgoing message goes out as a single frame.
  ws.auto_fragment(false);
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& req) { req.set(beast::http::field::user_agent, user_agent); }));
}

// Closes the TCP socket below any TLS layer without a closing handshake. Reads, writes or connects
// still pending on it complete with an error, which is what lets their coroutines finish. Errors
// are ignored, so a second call does no harm.
template <class Ws>
void hard_close(Ws& ws) {
  boost::system::error_code ec;
  beast::get_lowest_layer(ws).socket().cancel(ec);
  beast::get_lowest_layer(ws).socket().close(ec);
}

// Reads frames until the stream ends; the only reader of the stream, never cancelled.
template <class Ws>
asio::awaitable<void> reader(Ws& ws, std::shared_ptr<Inbox> inbox, Notifier& note) {
  for (;;) {
    // One read completes with one whole message, so each gets a fresh buffer.
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      inbox->error = ec;
      inbox->done = true;
      note.notify();
      co_return;
    }
    inbox->frames.push_back({ws.got_text(), beast::buffers_to_string(buffer.data())});
    note.notify();
  }
}

// `done` without `error` means the stream is open and the WebSocket handshake is complete.
struct ConnectOutcome {
  bool done = false;
  std::optional<ConnectError> error;
};

template <class Ws>
asio::awaitable<void> open_stream(Ws& ws, tcp::resolver& resolver, const HandshakeRequest& req,
                                  std::shared_ptr<ConnectOutcome> out, Notifier& note) {
  // Records a failure with the HTTP status, if there was one, so that classify can tell a refused
  // upgrade from a network error.
  auto fail = [&](boost::system::error_code ec, std::optional<unsigned> status = std::nullopt) {
    out->error = ConnectError{ec, status, std::nullopt};
  };
  boost::system::error_code ec;
  auto found = co_await resolver.async_resolve(req.host, req.port, asio::redirect_error(asio::use_awaitable, ec));
  if (!ec) co_await beast::get_lowest_layer(ws).async_connect(found, asio::redirect_error(asio::use_awaitable, ec));
  if (!ec) {
    if constexpr (std::is_same_v<Ws, TlsWs>) {
      // The name has to be set before the TLS handshake, which uses it. A failure here leaves `ec`
      // clear, so the step after the TLS part checks out->error as well.
      if (!tls::set_peer_host(ws.next_layer().native_handle(), req.host)) {
        out->error = ConnectError{{}, std::nullopt, "the host name could not be set for TLS"};
      } else {
        co_await ws.next_layer().async_handshake(asio::ssl::stream_base::client,
                                                 asio::redirect_error(asio::use_awaitable, ec));
      }
    }
  }
  if (!ec && !out->error) {
    websocket::response_type res;
    co_await ws.async_handshake(res, req.host_header, req.target, asio::redirect_error(asio::use_awaitable, ec));
    // The service answered with plain HTTP instead of switching protocols; its status is kept. A
    // faulty answer with status 101 is reported by its error code alone.
    if (ec == websocket::error::upgrade_declined && res.result_int() != 101) {
      fail(ec, res.result_int());
    } else if (ec) {
      fail(ec);
    }
  } else if (ec) {
    fail(ec);
  }
  // Reached on success and on failure alike; connect_stream waits for this flag before it lets go
  // of the stream.
  out->done = true;
  note.notify();
}

struct Session {
  LinkHost& host;
  Link& link;
  Subscriptions& subs;
};

// How the connect under the answer time limit ended (it is abandoned when a stop is asked for).
enum class ConnectResult { connected, failed, timed_out, stopped };

template <class Ws>
asio::awaitable<std::pair<ConnectResult, std::optional<ConnectError>>> connect_stream(Ws& ws, const HandshakeRequest& req,
                                                                                     Session& s) {
  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  auto out = std::make_shared<ConnectOutcome>();
  // The spawned coroutine holds references to ws, resolver, req and the notifier, so this function
  // must not return before out->done is set.
  asio::co_spawn(ex, open_stream(ws, resolver, req, out, s.subs.notifier), asio::detached);
  const auto deadline = after(s.link.config.answer_timeout);
  ConnectResult why = ConnectResult::connected;
  while (!out->done) {
    // A change back to false is only marked as seen; the connect goes on.
    if (s.subs.stop.changed()) {
      s.subs.stop.mark_seen();
      if (s.subs.stop.value()) {
        why = ConnectResult::stopped;
        break;
      }
    }
    if (Clock::now() >= deadline) {
      why = ConnectResult::timed_out;
      break;
    }
    co_await s.subs.notifier.wait_until(deadline);
  }
  if (!out->done) {
    // Abandoning a connect ruins nothing worth keeping: the stream is thrown away.
    resolver.cancel();
    // Closing the socket makes the pending step fail, and the loop below waits for open_stream to
    // notice. Returning earlier would destroy the stream and the resolver under a running
    // coroutine.
    hard_close(ws);
    while (!out->done) co_await s.subs.notifier.wait_until(after(std::chrono::seconds(1)));
    co_return std::pair{why, std::optional<ConnectError>{}};
  }
  if (out->error) co_return std::pair{ConnectResult::failed, out->error};
  co_return std::pair{ConnectResult::connected, std::optional<ConnectError>{}};
}

template <class Ws>
asio::awaitable<Ended> run_session(Ws& ws, Session& s) {
  auto inbox = std::make_shared<Inbox>();
  Notifier& note = s.subs.notifier;
  ws.control_callback([inbox, &note](websocket::frame_type kind, beast::string_view payload) {
    ++inbox->controls;
    if (kind == websocket::frame_type::pong) {
      std::uint64_t n = 0;
      // Our own Pings carry a decimal number. A payload with any other character counts as 0 and
      // so confirms nothing.
      for (char c : payload) {
        if (c < '0' || c > '9') {
          n = 0;
          break;
        }
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
      }
      // The highest number is kept, so a late Pong with a smaller one does not take a confirmation
      // back.
      inbox->pong = std::max(inbox->pong, n);
    }
    note.notify();
  });
  auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(ex, reader(ws, inbox, note), asio::detached);

  bool ready = false;
  // Counted from the moment hello was written. Frames that arrive do not extend it; only the
  // connection state becoming online ends this limit.
  const auto hello_deadline = after(s.link.config.answer_timeout);
  auto last_event = Clock::now();
  std::uint64_t seen_controls = 0;
  // The number must match the cases of the switch in the loop below.
  Rotation rotation(4);
  Ended end;
  bool ended = false;
  // Written but not yet confirmed by a Pong, each with the Ping number that confirms it. A session
  // that ends puts them back first in line: a reset loses what the socket had not delivered.
  struct Sent {
    protocol::AppMessage message;
    std::uint64_t ping;
  };
  std::deque<Sent> unconfirmed;
  std::uint64_t pings = 0;
  std::size_t since_ping = 0;
  // A Pong confirms every message whose number is not above its own: after Pong 2, messages with
  // numbers 1 and 2 leave and one with 3 stays. The numbers in the queue never fall, so looking at
  // the front is enough.
  auto settle = [&] {
    while (!unconfirmed.empty() && unconfirmed.front().ping <= inbox->pong) unconfirmed.pop_front();
    s.link.in_flight.store(unconfirmed.size());
  };

  auto frame_source = [&]() -> asio::awaitable<std::optional<Ended>> {
    if (!inbox->frames.empty()) {
      // Waiting frames come before the end of the stream, so messages that arrived just before a
      // close are still handled.
      Inbox::Frame f = std::move(inbox->frames.front());
      inbox->frames.pop_front();
      if (!f.text) co_return std::nullopt;
      const LinkAction action = s.host.handle_text(f.data);
      // Anything but keep ends the session, for instance when the service asks for a new token or
      // tells the app to stop connecting.
      if (action != LinkAction::keep) co_return Ended{action, TroubleKind::dropped, {}};
      // The host decides when the session is online; from then on queued messages may leave and
      // the idle limit replaces the hello limit.
      if (!ready && std::holds_alternative<ConnectionState::Online>(s.host.connection().value)) ready = true;
      co_return std::nullopt;
    }
    const auto& ec = inbox->error;
    if (ec == websocket::error::closed || ec == asio::error::eof || ec == beast::http::error::end_of_stream)
      co_return dropped(ready ? "the server closed the connection"
                              : "the server closed the connection before the session was ready");
    co_return dropped(fmt::format("the connection failed: {}", ec.message()));
  };

  auto send_source = [&]() -> asio::awaitable<std::optional<Ended>> {
    // The message is only looked at here and is removed after the write. A failed write therefore
    // leaves it first in line for the next session.
    auto message = s.link.outgoing.front();
    if (!message) co_return std::nullopt;
    if (auto* start = std::get_if<protocol::AppMessage::StartProblem>(&message->value)) {
      // Asked right before the write, because the problem may have ended while its start was
      // waiting in the queue.
      if (!s.host.claim_start(start->problem_id)) {
        logger()->info("not sending the start of a problem that ended before it left the app");
        s.link.outgoing.pop_front();
        co_return std::nullopt;
      }
    }
    // The frame is never logged: hello carries the token and other messages the user's text.
    const std::string text = message->serialize();
    boost::system::error_code ec;
    co_await ws.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return dropped(fmt::format("the connection failed: {}", ec.message()));
    // Tagged with the number of the next Ping, which is written after the message, so the Pong to
    // it shows that the service's side has read past the message.
    unconfirmed.push_back(Sent{std::move(*message), pings + 1});
    s.link.outgoing.pop_front();
    s.link.in_flight.store(unconfirmed.size());
    // A new Ping when none is unanswered, after a batch, or when the queue ran empty.
    if (++since_ping >= messages_per_ping || s.link.outgoing.size() == 0 || inbox->pong >= pings) {
      // With no Ping sent, the first message gets number 1 and Ping 1 follows at once, since 0 >=
      // 0. While Ping 1 is unanswered and more is queued, the following messages all take number 2
      // and share Ping 2, sent when the batch is full, the queue is empty or Pong 1 has come.
      const std::string number = std::to_string(pings + 1);
      co_await ws.async_ping(websocket::ping_data(number.c_str()), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return dropped(fmt::format("the connection failed: {}", ec.message()));
      ++pings;
      since_ping = 0;
    }
    co_return std::nullopt;
  };

  // Each turn handles at most one source and then starts over. The time limits are checked and the
  // coroutine sleeps only when no source had anything to do.
  while (!ended) {
    bool acted = false;
    const std::size_t first = rotation.start();
    for (std::size_t i = 0; i < 4 && !acted && !ended; ++i) {
      switch ((first + i) % 4) {
        case 0:
          if (s.subs.stop.changed()) {
            s.subs.stop.mark_seen();
            acted = true;
            if (s.subs.stop.value()) {
              end = Ended{LinkAction::close, TroubleKind::dropped, {}};
              ended = true;
            }
          }
          break;
        case 1:
          if (!inbox->frames.empty() || inbox->done) {
            acted = true;
            if (auto e = co_await frame_source()) {
              end = std::move(*e);
              ended = true;
            }
          }
          break;
        case 2:
          if (inbox->controls != seen_controls) {
            // Pings are answered by the stream itself; any control frame counts as a sign of life.
            seen_controls = inbox->controls;
            settle();
            acted = true;
          }
          break;
        case 3:
          // Queued messages wait until the session is online; hello was written before this loop
          // began.
          if (ready && s.link.outgoing.size() > 0) {
            acted = true;
            if (auto e = co_await send_source()) {
              end = std::move(*e);
              ended = true;
            }
          }
          break;
      }
    }
    if (ended) break;
    if (acted) {
      last_event = Clock::now();
      continue;
    }
    const auto now = Clock::now();
    if (!ready && now >= hello_deadline) {
      end = Ended{LinkAction::retry, TroubleKind::timeout,
                  fmt::format("no answer to hello within {}", seconds_text(s.link.config.answer_timeout))};
      break;
    }
    const auto idle_deadline = last_event + std::chrono::duration_cast<Clock::duration>(s.link.config.idle_timeout);
    if (ready && now >= idle_deadline) {
      end = dropped(fmt::format("nothing from the server for {}", seconds_text(s.link.config.idle_timeout)));
      break;
    }
    // The reader, the control callback and the switches wake this early; otherwise it wakes at the
    // limit that applies now, and the loop checks it.
    co_await note.wait_until(ready ? idle_deadline : hello_deadline);
  }

  // Close without code or reason, bounded: a silent server must not hold the loop.
  if (!inbox->done) {
    auto closer = std::make_shared<bool>(false);
    asio::co_spawn(
        ex,
        [&ws, closer, &note]() -> asio::awaitable<void> {
          boost::system::error_code ec;
          co_await ws.async_close(websocket::close_reason{}, asio::redirect_error(asio::use_awaitable, ec));
          *closer = true;
          note.notify();
        },
        asio::detached);
    const auto limit = after(std::chrono::seconds(1));
    while (!*closer && !inbox->done && Clock::now() < limit) co_await note.wait_until(limit);
    // Both the reader and the closer refer to ws and the notifier, which belong to the callers.
    // The loop below therefore waits until both have finished, without a limit of its own; closing
    // the socket makes their pending operations end.
    hard_close(ws);
    while (!*closer || !inbox->done) co_await note.wait_until(after(std::chrono::milliseconds(200)));
  } else {
    hard_close(ws);
  }
  // Pongs that came during the close still count. What remains goes back ahead of the queue in its
  // old order, so a message can go out twice, but one that was written to a dead socket is not
  // lost.
  settle();
  std::vector<protocol::AppMessage> back;
  for (auto& u : unconfirmed) back.push_back(std::move(u.message));
  s.link.outgoing.push_front(std::move(back));
  s.link.in_flight.store(0);
  end.good = ready;
  co_return end;
}

std::expected<std::shared_ptr<asio::ssl::context>, std::string> default_tls() {
  // Built on first use and shared by later connections that have no context in their config.
  static const auto ctx = tls::client_context();
  return ctx;
}

template <class Ws>
asio::awaitable<std::pair<ConnectResult, std::optional<Ended>>> one_connection(Ws& ws, const HandshakeRequest& req,
                                                                               Session& s,
                                                                               const protocol::AppMessage& hello) {
  set_options(ws);
  auto [result, error] = co_await connect_stream(ws, req, s);
  // A stopped connect has no Ended, so callers must check for `stopped` before they read the
  // second value.
  if (result == ConnectResult::stopped) co_return std::pair{result, std::optional<Ended>{}};
  if (result == ConnectResult::timed_out)
    co_return std::pair{result, std::optional<Ended>{Ended{LinkAction::retry, TroubleKind::timeout,
                                                           fmt::format("no answer within {}",
                                                                       seconds_text(s.link.config.answer_timeout))}}};
  if (result == ConnectResult::failed) {
    auto [kind, detail] = classify(*error);
    co_return std::pair{result, std::optional<Ended>{Ended{LinkAction::retry, kind, detail}}};
  }
  ws.text(true);
  // hello is written directly and not through the outgoing queue, so it is never put back and sent
  // with an old token on a later connection.
  const std::string text = hello.serialize();
  boost::system::error_code ec;
  co_await ws.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    hard_close(ws);
    co_return std::pair{result, std::optional<Ended>{dropped("the socket closed before hello was sent")}};
  }
  Ended e = co_await run_session(ws, s);
  co_return std::pair{result, std::optional<Ended>{std::move(e)}};
}


}  // namespace

std::string ws_url_for(std::string_view base) {
  // All slashes at the end go first, so a base ending in "/api//" gives an address ending in
  // "/api/ws". A base with neither http nor https in front keeps its scheme, which
  // handshake_request then checks.
  std::string s(base);
  while (!s.empty() && s.back() == '/') s.pop_back();
  if (s.starts_with("https://")) {
    s = "wss://" + s.substr(8);
  } else if (s.starts_with("http://")) {
    s = "ws://" + s.substr(7);
  }
  return s + "/ws";
}

std::expected<HandshakeRequest, std::string> handshake_request(std::string_view ws_url) {
  auto parsed = boost::urls::parse_absolute_uri(ws_url);
  if (!parsed) return std::unexpected(fmt::format("the WebSocket address is not a URL: {}", parsed.error().message()));
  std::string scheme(parsed->scheme());
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  HandshakeRequest r;
  if (scheme == "wss") {
    r.tls = true;
  } else if (scheme == "ws") {
    // Without TLS the token in hello would cross the network readable, so ws is accepted for
    // loopback hosts only.
    if (!auth::is_loopback(*parsed)) return std::unexpected("a ws:// address is only used for this computer");
    r.tls = false;
  } else {
    return std::unexpected(fmt::format("the WebSocket address has the scheme {}, not wss", scheme));
  }
  if (parsed->encoded_host().empty()) return std::unexpected("the WebSocket address has no host");
  // The resolver needs an IPv6 address without brackets, while the host header built below keeps
  // them.
  r.host = parsed->host_type() == boost::urls::host_type::ipv6 ? parsed->host_ipv6_address().to_string()
                                                               : std::string(parsed->host());
  const std::string default_port = r.tls ? "443" : "80";
  r.port = parsed->has_port() && !parsed->port().empty() ? std::string(parsed->port()) : default_port;
  r.host_header = std::string(parsed->encoded_host_and_port());
  // A port that equals the scheme's default is left out of the header: 443 under wss disappears,
  // 8443 stays.
  if (r.port == default_port && parsed->has_port()) r.host_header = std::string(parsed->encoded_host());
  r.target = parsed->encoded_path().empty() ? "/" : std::string(parsed->encoded_path());
  if (parsed->has_query()) r.target += "?" + std::string(parsed->encoded_query());
  return r;
}

// Gives true when the time is up or a wake came, and false only when stop was turned on. If
// several are ready, the rotation decides; a stop passed over here is still found by the check at
// the top of the connection loop.
asio::awaitable<bool> sleep_unless_woken(std::chrono::nanoseconds wait, Subscriptions& subs) {
  const auto deadline = after(wait);
  Rotation rotation(3);
  for (;;) {
    const std::size_t first = rotation.start();
    for (std::size_t i = 0; i < 3; ++i) {
      switch ((first + i) % 3) {
        case 0:
          if (Clock::now() >= deadline) co_return true;
          break;
        case 1:
          if (subs.wake.changed()) {
            subs.wake.mark_seen();
            co_return true;
          }
          break;
        case 2:
          if (subs.stop.changed()) {
            subs.stop.mark_seen();
            co_return !subs.stop.value();
          }
          break;
      }
    }
    co_await subs.notifier.wait_until(deadline);
  }
}

asio::awaitable<bool> wait_to_retry(std::string detail, TroubleKind kind, LinkHost& host, Link& link,
                                    RetryState& retry, Subscriptions& subs) {
  retry.failures += 1;
  const auto wait = retry.delay;
  logger()->warn("{} ({}); try {} failed, trying again in {}", kind.reason(), detail, retry.failures,
                 seconds_text(wait));
  auto trouble = ConnectionTrouble::new_(kind, std::move(detail), retry.failures, wait);
  retry.last_trouble = trouble;
  // The current delay is used for this wait and the doubled one kept for the next. A first delay
  // of 1 s gives waits of 1, 2, 4 s and so on up to the cap, until a good session resets it.
  retry.delay = doubled(wait, link.config.retry_cap);
  host.set_connection(ConnectionState::Connecting{std::move(trouble)});
  co_return co_await sleep_unless_woken(wait, subs);
}

asio::awaitable<void> connection_loop(std::shared_ptr<LinkHost> host, Link& link,
                                      std::optional<ConnectionTrouble> carried_trouble) {
  // Two loops on one link would share its queue and switches. Release clears the flag on every way
  // out, including an exception.
  if (link.loop_busy.exchange(true)) {
    logger()->warn("a connection loop still runs; not starting another");
    co_return;
  }
  struct Release {
    Link& link;
    ~Release() { link.loop_busy.store(false); }
  } release{link};

  auto ex = co_await asio::this_coro::executor;
  Subscriptions subs(link, ex);
  RetryState retry{std::move(carried_trouble), link.config.first_retry_delay, 0};
  bool refreshed_once = false;
  Session s{*host, link, subs};

  auto finish = [&](ConnectionState final_state) {
    const ConnectionState now = host->connection();
    const bool plain_offline = std::holds_alternative<ConnectionState::Offline>(final_state.value) &&
                               !std::get<ConnectionState::Offline>(final_state.value).trouble;
    // A Blocked state says more than a plain Offline, so it stays visible after the loop ends.
    if (std::holds_alternative<ConnectionState::Blocked>(now.value) && plain_offline) return;
    host->set_connection(std::move(final_state));
  };

  for (;;) {
    // 3.1 – 3.3
    if (subs.stop.value()) break;
    // Wakes up to this point are covered by the attempt that starts now. Its version is noted so
    // that the supervisor can tell whether a later connect went unanswered.
    subs.wake.mark_seen();
    link.tried_wake.store(link.wake.version());
    host->set_connection(ConnectionState::Connecting{retry.last_trouble});

    std::optional<std::pair<TroubleKind, std::string>> failed;
    auto state = co_await run_on(link.executors.http, [&] { return link.auth->state(); });
    // No stored sign-in, or one that cannot be read, ends the loop instead of leading to a retry.
    if (!state || !state->signed_in()) {
      finish(ConnectionState::SignedOut{});
      co_return;
    }
    const std::string device_id = std::get<auth::AuthState::SignedIn>(state->value).device_id;
    auto token = co_await run_on(link.executors.http, [&] { return link.auth->fresh_token(); });
    if (!token) {
      if (token.error().is<auth::AuthError::SignedOut>()) {
        finish(ConnectionState::SignedOut{});
        co_return;
      }
      // Other token errors are treated like a failed connection: the loop waits and tries again.
      failed = token_trouble(token.error());
    } else if (!*token) {
      finish(ConnectionState::SignedOut{});
      co_return;
    }

    if (!failed) {
      // Made anew for each attempt, so it carries the token just fetched.
      const protocol::AppMessage hello = host->hello(**token, device_id);
      auto request = handshake_request(link.config.ws_url);
      std::optional<Ended> end;
      if (!request) {
        auto [kind, detail] = classify(ConnectError{{}, std::nullopt, request.error()});
        end = Ended{LinkAction::retry, kind, detail};
      } else if (request->tls) {
        std::shared_ptr<asio::ssl::context> ctx = link.config.tls;
        std::optional<std::string> tls_error;
        if (!ctx) {
          auto d = default_tls();
          if (d) {
            ctx = *d;
          } else {
            tls_error = d.error();
          }
        }
        if (tls_error) {
          end = Ended{LinkAction::retry, TroubleKind::tls, *tls_error};
        } else {
          TlsWs ws(ex, *ctx);
          auto [result, e] = co_await one_connection(ws, *request, s, hello);
          if (result == ConnectResult::stopped) break;
          end = std::move(e);
        }
      } else {
        PlainWs ws(ex);
        auto [result, e] = co_await one_connection(ws, *request, s, hello);
        if (result == ConnectResult::stopped) break;
        end = std::move(e);
      }
      // A good session restores the first wait and the count.
      if (end->good) {
        retry.last_trouble.reset();
        retry.delay = link.config.first_retry_delay;
        retry.failures = 0;
        refreshed_once = false;
      }
      if (end->action == LinkAction::close) break;
      if (end->action == LinkAction::refresh_token) {
        // The service refused a token that had just been refreshed, with no good session in
        // between. Another refresh would only repeat this, so the user is signed out.
        if (refreshed_once) {
          finish(ConnectionState::SignedOut{});
          co_return;
        }
        auto refreshed = co_await run_on(link.executors.http, [&] { return link.auth->refresh(); });
        if (refreshed) {
          refreshed_once = true;
          // The next attempt starts without a wait, because a new token is at hand.
          continue;
        }
        const auto& err = refreshed.error();
        // A network error, status 429 or a status from 500 up says nothing about the sign-in, so
        // the loop retries later. Any other refusal, such as 400, signs the user out.
        const bool transient =
            err.is<auth::AuthError::Network>() ||
            (err.is<auth::AuthError::Service>() &&
             (err.as<auth::AuthError::Service>().status == 429 || err.as<auth::AuthError::Service>().status >= 500));
        if (!transient) {
          logger()->warn("token refresh failed: {}", err.user_text());
          finish(ConnectionState::SignedOut{});
          co_return;
        }
        failed = token_trouble(err);
      } else {
        failed = std::pair{end->kind, end->detail};
      }
    }
    if (!co_await wait_to_retry(failed->second, failed->first, *host, link, retry, subs)) break;
  }
  finish(ConnectionState::Offline{});
}

asio::awaitable<void> supervise_connection(std::shared_ptr<LinkHost> host, Link& link) {
  auto ex = co_await asio::this_coro::executor;
  Subscriptions subs(link, ex);
  std::uint32_t crashes = 0;
  std::optional<ConnectionTrouble> carried;
  for (;;) {
    const auto started = Clock::now();
    std::exception_ptr crash;
    try {
      co_await connection_loop(host, link, carried);
    } catch (...) {
      crash = std::current_exception();
    }
    carried.reset();
    if (!crash) {
      // A connect that came after the loop decided to end runs the loop again.
      std::unique_lock lock(link.run_mu);
      if (!link.stop.get() && link.wake.version() != link.tried_wake.load()) continue;
      link.running.store(false);
      co_return;
    }
    const std::string text = panic_message(crash);
    // A loop that ran long enough before it crashed starts the count at one again, so rare crashes
    // do not add up.
    if (Clock::now() - started >= link.config.crash_reset_after) {
      crashes = 1;
    } else {
      crashes += 1;
    }
    logger()->error("the connection loop crashed ({} in a row): {}", crashes, text);
    // State and flag change under the same lock that connect() takes, so a connect waits until
    // both are settled and then starts afresh.
    auto end = [&](std::optional<ConnectionState> state) {
      std::unique_lock lock(link.run_mu);
      if (state) host->set_connection(std::move(*state));
      link.running.store(false);
    };
    if (std::holds_alternative<ConnectionState::Blocked>(host->connection().value)) {
      end(std::nullopt);
      co_return;
    }
    if (subs.stop.value()) {
      end(ConnectionState::Offline{});
      co_return;
    }
    // The fifth crash in a row ends the attempts; the trouble is shown without a next try until
    // someone connects again.
    if (crashes > 4) {
      end(ConnectionState::Offline{ConnectionTrouble::new_(TroubleKind::crashed, text, crashes, std::nullopt)});
      co_return;
    }
    std::chrono::nanoseconds wait = link.config.first_retry_delay;
    // Doubles once for each crash after the first: with a first delay of 1 s and a cap of 60 s,
    // the third crash waits 4 s.
    for (std::uint32_t i = 1; i < crashes && wait < link.config.retry_cap; ++i) wait = doubled(wait, link.config.retry_cap);
    if (wait > link.config.retry_cap) wait = link.config.retry_cap;
    auto trouble = ConnectionTrouble::new_(TroubleKind::crashed, text, crashes, wait);
    // Older changes are marked as seen, so only a wake or stop from now on cuts the wait short.
    subs.wake.mark_seen();
    subs.stop.mark_seen();
    host->set_connection(ConnectionState::Connecting{trouble});
    if (!co_await sleep_unless_woken(wait, subs)) {
      end(ConnectionState::Offline{});
      co_return;
    }
    // The restarted loop shows this trouble in its first Connecting state.
    carried = std::move(trouble);
  }
}

void connect(const std::shared_ptr<LinkHost>& host, Link& link) {
  tls::install_provider();
  std::unique_lock lock(link.run_mu);
  // Only a real change: a running connect treats any change of `stop` to true as a stop.
  if (link.stop.get()) link.stop.set(false);
  // If a supervisor already runs, raising the wake counter is enough: it cuts a retry wait short
  // or makes the supervisor run the loop once more.
  if (link.running.exchange(true)) {
    link.wake.modify([](std::uint32_t& v) { ++v; });
    return;
  }
  // The supervisor and the sessions below it share this strand, so the inbox needs no lock. The
  // coroutine holds `host`, which also keeps `link` alive when, as with Client, the link is a
  // member of the host.
  asio::co_spawn(asio::make_strand(link.executors.tasks), supervise_connection(host, link), asio::detached);
}

}  // namespace core::connection
