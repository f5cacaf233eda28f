#pragma once
// The loopback HTTP/1.1 listener that receives the browser's return from a browser sign-in: one
// request per connection, a short page in the user's language, then the code or the error for
// the waiting task.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "app/core/auth/error.hpp"

namespace core::auth {

struct Callback {
  struct Code {
    std::string code;
    friend bool operator==(const Code&, const Code&) = default;
  };
  // The provider's error word, cleaned; "cancelled" when the user cancelled.
  struct Error {
    std::string error;
    friend bool operator==(const Error&, const Error&) = default;
  };
  std::variant<Code, Error> value;
  friend bool operator==(const Callback&, const Callback&) = default;
};

struct CallbackAnswer {
  std::string page;
  std::uint16_t status = 404;
  std::optional<Callback> callback;
};

// Unbounded, many senders, one receiver. Sends after `close` are dropped.
class CallbackChannel {
 public:
  void send(Callback c);
  std::optional<Callback> try_receive();
  void close();
  // Called (outside the lock) after each send; set by the receiver.
  void on_arrival(std::function<void()> wake);

 private:
  std::mutex mu_;
  std::deque<Callback> queue_;
  bool closed_ = false;
  std::function<void()> wake_;
};

// How long a connection may take to deliver its request head, and how much of it is read.
inline constexpr std::chrono::milliseconds CALLBACK_READ_TIMEOUT{10'000};
inline constexpr std::size_t CALLBACK_HEAD_LIMIT = 8192;

class CallbackListener {
 public:
  // Binds 127.0.0.1 with a port the system picks; the acceptor runs on `executor`. Failure:
  // the Listener error with the system's text.
  static std::expected<CallbackListener, AuthError> bind(const boost::asio::any_io_executor& executor);

  // 0 when the system cannot tell it.
  std::uint16_t port() const;
  boost::asio::ip::tcp::acceptor& acceptor() { return *acceptor_; }
  void close();

  std::chrono::milliseconds read_timeout = CALLBACK_READ_TIMEOUT;

 private:
  explicit CallbackListener(std::unique_ptr<boost::asio::ip::tcp::acceptor> a) : acceptor_(std::move(a)) {}
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
};

// Serves one connection: reads the head within `read_timeout`, answers, closes, and only then
// hands a callback to the channel.
boost::asio::awaitable<void> serve_callback(boost::asio::ip::tcp::socket socket,
                                            std::shared_ptr<const std::string> expected_state,
                                            std::shared_ptr<CallbackChannel> channel,
                                            std::chrono::milliseconds read_timeout);

// Judges one request head; no side effects.
CallbackAnswer answer_request(std::string_view head, std::string_view expected_state);
// The one-line page in the current language; title and text are escaped as HTML.
std::string return_page(std::string_view title, std::string_view text);
// Status line, headers in their fixed order, empty line, page.
std::string http_answer(const CallbackAnswer& answer);

// Equal texts, compared in time that depends only on their lengths.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace core::auth
