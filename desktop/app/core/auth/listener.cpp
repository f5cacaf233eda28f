/*
 * Takes the browser's return on a loopback port and turns it into a Callback for the waiting task.
 * CallbackListener only opens the port; an accepted socket goes to serve_callback, which reads up
 * to the empty line, has answer_request judge the head, writes the page through http_answer and
 * then queues the result in CallbackChannel. The channel's mutex guards the queue, closed flag and
 * wake function that sender and receiver share. A request whose state does not match still gets a
 * page but puts nothing in the channel.
 */
#include "app/core/auth/listener.hpp"

#include <array>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "app/core/auth/texts.hpp"
#include "common/encoding/percent.hpp"
#include "common/text/utf8.hpp"

namespace core::auth {

namespace asio = boost::asio;
using asio::ip::tcp;

void CallbackChannel::send(Callback c) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    queue_.push_back(std::move(c));
    // Copied under the lock and called after it is released, so the wake function may itself call
    // try_receive without deadlocking on mu_. For the same reason a wake already copied can still
    // run just after close.
    wake = wake_;
  }
  if (wake) wake();
}

std::optional<Callback> CallbackChannel::try_receive() {
  std::lock_guard lock(mu_);
  if (queue_.empty()) return std::nullopt;
  Callback c = std::move(queue_.front());
  queue_.pop_front();
  return c;
}

// Callbacks not yet received are discarded, and dropping wake_ releases whatever it captured.
void CallbackChannel::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  queue_.clear();
  wake_ = nullptr;
}

// Does not fire for callbacks already queued, so a receiver that sets this late must also call
// try_receive once.
void CallbackChannel::on_arrival(std::function<void()> wake) {
  std::lock_guard lock(mu_);
  wake_ = std::move(wake);
}

std::expected<CallbackListener, AuthError> CallbackListener::bind(const asio::any_io_executor& executor) {
  auto acceptor = std::make_unique<tcp::acceptor>(executor);
  boost::system::error_code ec;
  const tcp::endpoint at(asio::ip::address_v4::loopback(), 0);
  acceptor->open(at.protocol(), ec);
  // Each step runs only if the one before succeeded, so ec keeps the first failure for the error
  // text.
  if (!ec) acceptor->bind(at, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(AuthError::listener(ec.message()));
  return CallbackListener(std::move(acceptor));
}

std::uint16_t CallbackListener::port() const {
  boost::system::error_code ec;
  auto at = acceptor_->local_endpoint(ec);
  return ec ? 0 : at.port();
}

void CallbackListener::close() {
  boost::system::error_code ignored;
  acceptor_->close(ignored);
}

// The differences of all bytes are gathered with OR and tested once at the end; leaving at the
// first mismatch would let the time taken show how much of the state was right.
bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

namespace {

// Folds only a, so b must already be lower case, as the literals passed by single_dot and
// double_dot are.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// A form field as text: decoded, then lossy UTF-8.
std::string form_decode(std::string_view s) {
  return tovelo_common::text::lossy_utf8(tovelo_common::encoding::form_decode(s));
}

// Reads the code point at i and moves i past it; s must be valid UTF-8, which lossy_utf8 provides.
// Bytes C2 A0 give 2 << 6 | 0x20 = 0xA0, a no-break space. A length of 0 still advances by one, so
// the caller's loop cannot stall.
char32_t decode_valid(std::string_view s, std::size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  const std::size_t len = c < 0x80 ? 1 : tovelo_common::text::utf8_sequence_length(s.substr(i));
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len == 0 ? 1 : len;
  return cp;
}

// The first two pieces of the request line split on Unicode white space.
std::pair<std::string, std::optional<std::string>> method_and_target(std::string_view head) {
  const auto lf = head.find('\n');
  const std::string line = tovelo_common::text::lossy_utf8(head.substr(0, lf));
  std::vector<std::string> pieces;
  std::string piece;
  // Stops after two pieces, leaving the protocol version unread: "GET /callback?code=a HTTP/1.1"
  // gives "GET" and "/callback?code=a". Runs of white space count as one break because empty
  // pieces are not kept.
  for (std::size_t i = 0; i < line.size() && pieces.size() < 2;) {
    const std::size_t at = i;
    const char32_t c = decode_valid(line, i);
    if (tovelo_common::text::is_white_space(c)) {
      if (!piece.empty()) pieces.push_back(std::exchange(piece, {}));
    } else {
      piece.append(line, at, i - at);
    }
  }
  if (!piece.empty() && pieces.size() < 2) pieces.push_back(piece);
  std::pair<std::string, std::optional<std::string>> out;
  if (!pieces.empty()) out.first = pieces[0];
  if (pieces.size() > 1) out.second = pieces[1];
  return out;
}

std::string html_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// The text entry must directly follow its title entry in the texts table, since it is found as
// title_entry + 1.
CallbackAnswer page_of(std::uint16_t status, std::size_t title_entry, std::optional<Callback> callback = {}) {
  return CallbackAnswer{return_page(texts::word(title_entry), texts::word(title_entry + 1)), status,
                        std::move(callback)};
}

// Keeps ASCII letters (lowered), digits and underscores, at most 32 of them, so "Access-Denied!"
// becomes "accessdenied". If nothing survives, the word is "failed", so the waiting task never
// gets an empty one.
std::string clean_error(std::string_view error) {
  std::string out;
  for (char c : error) {
    if (out.size() == 32) break;
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
      out.push_back(c);
    }
  }
  return out.empty() ? std::string("failed") : out;
}

// The path and the query of a target resolved against the loopback origin as a browser's URL
// parser would: "." and ".." segments (also percent-encoded) removed, a backslash taken for a
// slash, the fragment dropped; none when the target does not begin with "/".
struct TargetParts {
  std::string path;
  std::optional<std::string> query;
};

std::optional<TargetParts> parse_target(std::string_view target) {
  if (!target.starts_with('/')) return std::nullopt;
  // The fragment goes first, so a "?" inside it is not taken for the start of a query. The query
  // is then cut off before backslashes are turned, which leaves its own backslashes as they came.
  if (auto hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
  TargetParts parts;
  std::string raw(target);
  if (auto q = raw.find('?'); q != std::string::npos) {
    parts.query = raw.substr(q + 1);
    raw.resize(q);
  }
  // Special URLs take a backslash for a slash.
  for (char& c : raw)
    if (c == '\\') c = '/';
  std::vector<std::string> segments;
  std::size_t start = 1;
  for (;;) {
    const auto slash = raw.find('/', start);
    const bool last = slash == std::string::npos;
    const std::string_view seg = std::string_view(raw).substr(start, last ? std::string::npos : slash - start);
    // "/a/../callback" pushes "a", pops it and ends as "/callback"; ".." at the root pops nothing.
    // A dot segment in last place leaves an empty one, so "/callback/." becomes "/callback/",
    // which answer_request does not accept.
    if (double_dot(seg)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (single_dot(seg)) {
      if (last) segments.emplace_back();
    } else {
      segments.emplace_back(seg);
    }
    if (last) break;
    start = slash + 1;
  }
  parts.path = "/";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) parts.path += '/';
    parts.path += segments[i];
  }
  return parts;
}

}  // namespace

CallbackAnswer answer_request(std::string_view head, std::string_view expected_state) {
  const auto [method, target] = method_and_target(head);
  if (!target) return page_of(404, texts::PAGE_NOT_FOUND);
  const auto parts = parse_target(*target);
  if (!parts || method != "GET" || parts->path != "/callback") return page_of(404, texts::PAGE_NOT_FOUND);

  std::optional<std::string> code, state, error;
  std::string_view query = parts->query ? std::string_view(*parts->query) : std::string_view();
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    const std::string name = form_decode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    // Measured in bytes after decoding. An overlong value is skipped as if absent, so an earlier
    // one of the same name stays; otherwise the last of several wins.
    if (value.size() > 256) continue;
    if (name == "code") code = std::move(value);
    else if (name == "state") state = std::move(value);
    else if (name == "error") error = std::move(value);
  }

  // State is judged before code and error are looked at, so a request from elsewhere can neither
  // finish nor cancel the sign-in. When both code and error are present, code wins.
  if (!state || !constant_time_equal(*state, expected_state)) return page_of(400, texts::PAGE_EXPIRED);
  if (code) return page_of(200, texts::PAGE_SIGNED_IN, Callback{Callback::Code{*code}});
  if (!error) return page_of(400, texts::PAGE_EXPIRED);
  if (*error == "cancelled") return page_of(200, texts::PAGE_CANCELLED, Callback{Callback::Error{"cancelled"}});
  return page_of(200, texts::PAGE_FAILED, Callback{Callback::Error{clean_error(*error)}});
}

// The styles are inline because the policy sent by http_answer admits nothing else; a script,
// image or outside style sheet added here would be blocked by the browser.
std::string return_page(std::string_view title, std::string_view text) {
  std::string page = "<!doctype html><html lang=\"";
  page += html_escape(texts::language());
  page +=
      "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>Tovelo</title><style>"
      "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
      "font-family:-apple-system,system-ui,sans-serif;background:#f5f5f7;color:#1d1d1f}"
      "main{max-width:28rem;padding:2rem;text-align:center}h1{font-size:1.25rem;margin:0 0 .5rem}"
      "p{margin:0;color:#6e6e73}</style></head><body><main><h1>";
  page += html_escape(title);
  page += "</h1><p>";
  page += html_escape(text);
  page += "</p></main></body></html>";
  return page;
}

std::string http_answer(const CallbackAnswer& answer) {
  const char* reason = answer.status == 200 ? "OK" : answer.status == 400 ? "Bad Request" : "Not Found";
  std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason + "\r\n";
  out += "Content-Type: text/html; charset=utf-8\r\n";
  // Counts bytes, not characters, which matters once the page holds translated text.
  out += "Content-Length: " + std::to_string(answer.page.size()) + "\r\n";
  out += "Cache-Control: no-store\r\n";
  // The page's own address carries the code and state, so it must not travel on as a referrer;
  // no-store likewise keeps the answer out of caches.
  out += "Referrer-Policy: no-referrer\r\n";
  out += "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\n";
  out += "X-Content-Type-Options: nosniff\r\n";
  out += "Connection: close\r\n\r\n";
  out += answer.page;
  return out;
}

// The socket, the shared pointers and the timeout are taken by value so that the coroutine frame
// keeps them alive across its suspensions.
asio::awaitable<void> serve_callback(tcp::socket socket, std::shared_ptr<const std::string> expected_state,
                                     std::shared_ptr<CallbackChannel> channel,
                                     std::chrono::milliseconds read_timeout) {
  using namespace asio::experimental::awaitable_operators;
  // One fixed deadline for the whole head: the timer is set to it again before each read, so a
  // client sending a byte at a time gains no extra time.
  const auto deadline = std::chrono::steady_clock::now() + read_timeout;
  asio::steady_timer timer(socket.get_executor());
  std::string received;
  std::array<char, 1024> chunk{};
  bool complete = false;
  while (!complete) {
    timer.expires_at(deadline);
    // The first to finish cancels the other. as_tuple returns errors as values; a thrown read
    // error would not count as success for ||, and the wait would go on until the timer.
    auto got = co_await (socket.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable)) ||
                         timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (got.index() == 1) break;  // time is up
    auto [ec, n] = std::get<0>(got);
    if (ec || n == 0) break;
    const std::size_t before = received.size();
    received.append(chunk.data(), n);
    // Tested before the search for the empty line, so a head that ends in the read that crosses
    // the limit is dropped too, without an answer.
    if (received.size() > CALLBACK_HEAD_LIMIT) break;
    // The empty line may straddle two reads.
    const std::size_t from = before >= 3 ? before - 3 : 0;
    complete = received.find("\r\n\r\n", from) != std::string::npos;
  }
  boost::system::error_code ignored;
  if (!complete) {
    socket.close(ignored);
    co_return;
  }
  CallbackAnswer answer = answer_request(received, *expected_state);
  const std::string bytes = http_answer(answer);
  // The write's result is ignored on purpose: a browser that hangs up early must not cost the
  // waiting task its callback.
  co_await asio::async_write(socket, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
  if (answer.callback) channel->send(std::move(*answer.callback));
}

}  // namespace core::auth
