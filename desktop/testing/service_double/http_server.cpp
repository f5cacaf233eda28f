/*
 * Serves HTTP, optionally over TLS, and WebSocket sessions on a loopback port with coroutines on
 * one thread. `accept_loop()` starts a `connection()` for each socket, which runs `serve()`: it
 * reads a request, records it for the tests and writes the handler's reply, or hands an upgrade on
 * "/ws" to `serve_websocket()`. The handler runs on that one thread, so blocking in it holds up
 * every connection; a reply with `hold` waits without doing so. Tests read the recorded requests
 * under `mu`.
 */
#include "testing/service_double/http_server.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace tovelo_testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// The name must be given in lower case, as `serve()` stores the names that way.
std::optional<std::string> HttpRequest::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

// A body that is not JSON gives null instead of an exception, so callers' field checks simply
// fail.
nlohmann::json HttpRequest::json() const {
  auto v = nlohmann::json::parse(body, nullptr, false);
  return v.is_discarded() ? nlohmann::json() : v;
}

HttpReply HttpReply::json(unsigned status, const nlohmann::json& body) {
  HttpReply r;
  r.status = status;
  r.body = body.dump();
  return r;
}

HttpReply HttpReply::empty(unsigned status) {
  HttpReply r;
  r.status = status;
  // An empty type makes `serve()` leave out the Content-Type header.
  r.content_type.clear();
  return r;
}

HttpReply HttpReply::text(unsigned status, std::string body, std::string content_type) {
  HttpReply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

HttpReply HttpReply::stalled() {
  HttpReply r;
  r.stall = true;
  return r;
}

// The order of members matters, since they are destroyed from last to first: the acceptor goes
// before the `io_context` it uses. The atomics are set by test threads and read on the server's
// thread; `tls` and `port` are settled before that thread starts.
struct LoopbackServer::Impl {
  HttpHandler handler;
  mutable std::mutex mu;
  mutable std::condition_variable arrived;
  std::vector<HttpRequest> requests;
  std::atomic<bool> stopping{false};
  std::atomic<std::uint64_t> connections{0};
  bool tls = false;
  std::uint16_t port = 0;
  std::atomic<WebSocketApi*> ws_api{nullptr};
  std::atomic<bool> stall_tls{false};

  // Declared before the io_context so that coroutine frames, destroyed with it, still find them.
  std::optional<asio::ssl::context> ssl;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::vector<std::thread> threads;

  asio::awaitable<void> pause(std::chrono::milliseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    boost::system::error_code ec;
    // Errors go to `ec`, so a cancelled wait ends the pause instead of throwing.
    co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }

  // A linger time of zero makes `close` abort the connection with a reset and drop unsent data.
  // Taking the lowest layer skips the TLS shutdown too.
  template <class Stream>
  static void reset(Stream& stream) {
    boost::system::error_code ec;
    auto& sock = beast::get_lowest_layer(stream);
    sock.set_option(asio::socket_base::linger(true, 0), ec);
    sock.close(ec);
  }

  // One WebSocket session: this coroutine reads, a second one writes what the API sends; both run
  // on the server's one thread.
  template <class Stream>
  asio::awaitable<void> serve_websocket(Stream& stream, http::request<http::string_body> req, std::uint64_t id,
                                        WebSocketApi& api) {
    websocket::stream<Stream&> ws(stream);
    // No timeouts and no automatic pings, so an idle session stays open and the pings sent are
    // those the API asks for.
    ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
    // Allows messages up to 64 MiB (64 << 20 = 67108864 bytes).
    ws.read_message_max(64u << 20);
    boost::system::error_code ec;
    co_await ws.async_accept(req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    // Shared by the reader, the writer and the API's send function, which may outlive the session.
    // It is touched only on the server's thread, so it needs no lock.
    struct Conn {
      explicit Conn(asio::any_io_executor ex) : wake(ex) {}
      std::deque<WebSocketApi::Out> out;
      asio::steady_timer wake;
      bool closed = false;
      bool writer_done = false;
    };
    auto ex = co_await asio::this_coro::executor;
    auto conn = std::make_shared<Conn>(ex);
    api.opened(id, [conn, ex](WebSocketApi::Out o) {
      // The API may send from another thread, so the frame is posted to the server's thread before
      // it enters the queue. Cancelling the timer wakes the writer.
      asio::post(ex, [conn, o = std::move(o)]() mutable {
        conn->out.push_back(std::move(o));
        conn->wake.cancel();
      });
    });
    asio::co_spawn(
        ex,
        [&ws, conn]() -> asio::awaitable<void> {
          while (!conn->closed) {
            if (conn->out.empty()) {
              // The timer never runs out by itself; a cancel is the wake-up signal. No wake-up is
              // lost, because nothing else runs on this thread between the check of the queue and
              // the wait.
              conn->wake.expires_at(asio::steady_timer::time_point::max());
              boost::system::error_code wec;
              co_await conn->wake.async_wait(asio::redirect_error(asio::use_awaitable, wec));
              continue;
            }
            WebSocketApi::Out o = std::move(conn->out.front());
            conn->out.pop_front();
            boost::system::error_code wec;
            switch (o.kind) {
              case WebSocketApi::Out::Kind::text:
              case WebSocketApi::Out::Kind::binary:
                ws.text(o.kind == WebSocketApi::Out::Kind::text);
                co_await ws.async_write(asio::buffer(o.data), asio::redirect_error(asio::use_awaitable, wec));
                break;
              case WebSocketApi::Out::Kind::ping:
                // A ping carries at most 125 bytes, and `c_str()` ends the text at the first zero
                // byte.
                co_await ws.async_ping(websocket::ping_data(o.data.c_str()), asio::redirect_error(asio::use_awaitable, wec));
                break;
              case WebSocketApi::Out::Kind::close: {
                websocket::close_reason why;
                // Without a code the close frame carries no status.
                if (o.code) why.code = *o.code;
                co_await ws.async_close(why, asio::redirect_error(asio::use_awaitable, wec));
                conn->closed = true;
                break;
              }
              case WebSocketApi::Out::Kind::drop:
                // Closing the socket also makes the reader's pending read fail, which ends the
                // session there.
                reset(ws.next_layer());
                conn->closed = true;
                break;
            }
            if (wec) conn->closed = true;
          }
          conn->writer_done = true;
        },
        asio::detached);
    for (;;) {
      beast::flat_buffer buffer;
      // This read also handles the peer's ping and close frames, so it has to stay pending through
      // the session. Binary messages are read and ignored.
      co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      if (ws.got_text()) api.text_arrived(id, beast::buffers_to_string(buffer.data()));
    }
    api.closed(id);
    // The flag alone would not end a waiting writer, hence the cancel. This frame owns `ws`, which
    // the writer uses by reference, so it must not end before `writer_done` is set.
    conn->closed = true;
    conn->wake.cancel();
    while (!conn->writer_done && !stopping) co_await pause(std::chrono::milliseconds(5));
    reset(ws.next_layer());
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream& stream, std::uint64_t id) {
    // Kept across requests because a read may already take in bytes of the next one.
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> req;
      boost::system::error_code ec;
      co_await http::async_read(stream, buffer, req, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;

      HttpRequest rec;
      rec.method = std::string(req.method_string());
      rec.target = std::string(req.target());
      // "/api/me?x=1" gives "/api/me"; without a question mark `find` returns `npos` and the whole
      // target is kept.
      rec.path = rec.target.substr(0, rec.target.find('?'));
      for (const auto& f : req) {
        std::string name(f.name_string());
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Of a header sent more than once, the last value stays.
        rec.headers[name] = std::string(f.value());
      }
      rec.body = req.body();
      rec.connection = id;
      {
        std::lock_guard lock(mu);
        // Recorded before any reply, so a test can wait for a request that is then stalled or
        // held.
        requests.push_back(rec);
      }
      arrived.notify_all();

      // Without an API set, "/ws" goes to the handler like any other path.
      if (WebSocketApi* api = ws_api.load(); api != nullptr && rec.path == "/ws" && websocket::is_upgrade(req)) {
        const auto decision = api->decide_upgrade();
        if (decision.reset) {
          reset(stream);
          co_return;
        }
        if (!decision.status) {
          co_await serve_websocket(stream, std::move(req), id, *api);
          co_return;
        }
        http::response<http::string_body> res{static_cast<http::status>(*decision.status), req.version()};
        res.set(http::field::content_type, "application/json");
        res.body() = R"({"error":"refused","message":"The test service refused the upgrade."})";
        res.keep_alive(false);
        res.prepare_payload();
        co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
        co_return;
      }

      HttpReply reply = handler(rec);
      if (reply.stall) {
        while (!stopping) co_await pause(std::chrono::milliseconds(20));
        co_return;
      }
      if (reply.hold) {
        // Polls every 5 ms, as a blocking wait would stop the other connections and whatever they
        // need to do to release this one. `then` replaces the whole reply.
        while (!stopping && reply.hold->wait_for(std::chrono::seconds(0)) != std::future_status::ready)
          co_await pause(std::chrono::milliseconds(5));
        if (reply.then) reply = reply.then();
      }
      http::response<http::string_body> res{static_cast<http::status>(reply.status), req.version()};
      if (!reply.content_type.empty()) res.set(http::field::content_type, reply.content_type);
      for (const auto& [k, v] : reply.headers) res.set(k, v);
      res.body() = std::move(reply.body);
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
      if (ec || !res.keep_alive()) co_return;
    }
  }

  asio::awaitable<void> connection(tcp::socket socket, std::uint64_t id) {
    if (!tls) {
      co_await serve(socket, id);
      boost::system::error_code ec;
      // After a reset the socket is already closed; the error lands in `ec` and is ignored.
      socket.shutdown(tcp::socket::shutdown_send, ec);
      co_return;
    }
    // Looked at once per connection: switching it off later does not free those already stalled.
    if (stall_tls) {
      // Accept the connection but never answer the TLS handshake.
      while (!stopping) co_await pause(std::chrono::milliseconds(20));
      co_return;
    }
    beast::ssl_stream<tcp::socket> stream(std::move(socket), *ssl);
    boost::system::error_code ec;
    co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    co_await serve(stream, id);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      // Ids start at 1 and name the connection both in recorded requests and towards the WebSocket
      // API.
      const std::uint64_t id = ++connections;
      asio::co_spawn(io, connection(std::move(socket), id), asio::detached);
    }
  }
};

LoopbackServer::LoopbackServer(HttpHandler handler, const TestCa* tls) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->tls = tls != nullptr;
  if (tls) {
    impl_->ssl.emplace(asio::ssl::context::tls_server);
    impl_->ssl->use_certificate_chain(asio::buffer(tls->server_cert_pem()));
    impl_->ssl->use_private_key(asio::buffer(tls->server_key_pem()), asio::ssl::context::pem);
  }
  // Port 0 lets the system choose a free one. It is read back and the socket is listening before
  // the thread starts, so `port()` is right and clients can connect as soon as the constructor
  // returns.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  // One thread: every connection's coroutines take turns, so a WebSocket session's reader and writer
  // never run at the same time.
  impl_->threads.emplace_back([this] { impl_->io.run(); });
}

LoopbackServer::~LoopbackServer() {
  // `stop()` makes `run()` return, and joining waits for a handler that is still running.
  // Suspended coroutines are not resumed; their frames go with the `io_context`.
  impl_->stopping = true;
  impl_->io.stop();
  for (auto& t : impl_->threads) t.join();
}

// The API is not owned and must outlive the sessions that use it.
void LoopbackServer::set_websocket(WebSocketApi* api) { impl_->ws_api.store(api); }
void LoopbackServer::set_stall_tls(bool stall) { impl_->stall_tls.store(stall); }

std::uint16_t LoopbackServer::port() const { return impl_->port; }

std::string LoopbackServer::base_url() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

std::vector<HttpRequest> LoopbackServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

// Counts all requests since the start, so it returns at once when `n` is already reached, and
// false when the limit passes first.
bool LoopbackServer::wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  return impl_->arrived.wait_for(lock, limit, [&] { return impl_->requests.size() >= n; });
}

}  // namespace tovelo_testing
