#pragma once
// The live link to the service: the WebSocket connection with its hello, one session at a time,
// the retry waits between tries, the token refresh after a refusal and the supervisor that
// restarts the loop after a crash.
//
// The loop reaches the conversation through `LinkHost` (the service client): the connection state,
// hello, each text from the service and the check of a pending problem start. Everything else it
// needs is in `Link`: the configuration, the runtime's executors, the outgoing queue and the
// `stop` and `wake` signals.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>

#include "app/core/auth/auth.hpp"
#include "app/core/connection/signal.hpp"
#include "app/core/session/connection_state.hpp"
#include "common/generated/protocol/app_message.hpp"

namespace core::connection {

inline constexpr std::string_view log_target = "tovelo_desktop_lib::core::connection";
inline constexpr std::string_view user_agent = "tovelo-desktop/0.4.4";
// Messages from the service larger than this are refused (the link closes with "too big").
inline constexpr std::size_t max_message_bytes = 16u << 20;
// A written message counts as delivered only once the service answered a Ping sent after it; a
// Ping follows a message when none is unanswered, when the queue ran empty, and at least after
// this many messages.
inline constexpr std::size_t messages_per_ping = 64;

struct ClientConfig {
  std::string ws_url;
  std::string app_version;
  std::optional<std::filesystem::path> data_dir;
  std::chrono::nanoseconds answer_timeout = std::chrono::seconds(10);
  std::chrono::nanoseconds first_retry_delay = std::chrono::seconds(1);
  std::chrono::nanoseconds retry_cap = std::chrono::seconds(30);
  std::chrono::nanoseconds idle_timeout = std::chrono::seconds(90);
  // None: the default client set-up with the system's root certificates.
  std::shared_ptr<boost::asio::ssl::context> tls;
  // How long a run of the loop must last before a crash counts as the first in a row again.
  std::chrono::nanoseconds crash_reset_after = std::chrono::seconds(60);
};

enum class LinkAction : std::uint8_t { keep = 0, retry = 1, refresh_token = 2, close = 3 };

// What the loop asks of the service client. Every call may come from the loop's strand while the
// app's other threads use the client.
class LinkHost {
 public:
  virtual ~LinkHost() = default;
  virtual session::ConnectionState connection() = 0;
  virtual void set_connection(session::ConnectionState state) = 0;
  // Builds hello under the session's lock.
  virtual tovelo_common::generated::protocol::AppMessage hello(const std::string& token, const std::string& device_id) = 0;
  virtual LinkAction handle_text(std::string_view text) = 0;
  // Under the session's lock: true when the start of `problem_id` still waits to go out, which
  // marks it sent.
  virtual bool claim_start(const std::string& problem_id) = 0;
};

// The executors the link runs on: its own tasks, blocking HTTP exchanges, function runs.
struct Executors {
  boost::asio::any_io_executor tasks;
  boost::asio::any_io_executor http;
  boost::asio::any_io_executor blocking;
};

// The link's shared machinery, owned by the service client.
struct Link {
  Link(ClientConfig config, std::shared_ptr<auth::Auth> auth, Executors executors)
      : config(std::move(config)), auth(std::move(auth)), executors(std::move(executors)) {}

  const ClientConfig config;
  const std::shared_ptr<auth::Auth> auth;
  const Executors executors;
  Outgoing outgoing;
  // Messages written in the current session whose arrival the service has not yet confirmed.
  std::atomic<std::size_t> in_flight{0};
  Watch<bool> stop{false};
  Watch<std::uint32_t> wake{0};
  std::atomic<bool> running{false};
  // Held by the connection loop for its whole run.
  std::atomic<bool> loop_busy{false};
  // `connect` and the supervisor's decision to end share this lock; `tried_wake` is the version
  // of `wake` at the top of the loop's latest try.
  std::mutex run_mu;
  std::atomic<std::uint64_t> tried_wake{0};
};

// Starts the supervisor, or wakes the one that runs. Clears `stop` in every case.
void connect(const std::shared_ptr<LinkHost>& host, Link& link);

struct RetryState {
  std::optional<session::ConnectionTrouble> last_trouble;
  std::chrono::nanoseconds delay{};
  std::uint32_t failures = 0;
};

// ws_url_for: the base address with its trailing slashes removed, https→wss, http→ws, and "/ws".
std::string ws_url_for(std::string_view base);

// The parts of a client handshake for one address. A plain ws:// address is taken only for this
// computer (127.0.0.0/8, ::1, localhost).
struct HandshakeRequest {
  bool tls = true;
  std::string host;
  std::string port;
  // The Host header: the host, with the port when it is not the scheme's own.
  std::string host_header;
  std::string target;
  std::string user_agent{connection::user_agent};
};
std::expected<HandshakeRequest, std::string> handshake_request(std::string_view ws_url);

// The loop's own subscriptions to the link's signals, all waking one notifier on the loop's strand.
class Subscriptions {
 public:
  Subscriptions(Link& link, boost::asio::any_io_executor strand)
      : notifier(strand), stop(link.stop, notifier), wake(link.wake, notifier), outgoing(link.outgoing, notifier) {}
  Notifier notifier;
  Watch<bool>::Subscription stop;
  Watch<std::uint32_t>::Subscription wake;
  Outgoing::Subscription outgoing;
};

boost::asio::awaitable<bool> sleep_unless_woken(std::chrono::nanoseconds wait, Subscriptions& subs);
boost::asio::awaitable<bool> wait_to_retry(std::string detail, session::TroubleKind kind, LinkHost& host, Link& link,
                                           RetryState& retry, Subscriptions& subs);
boost::asio::awaitable<void> connection_loop(std::shared_ptr<LinkHost> host, Link& link,
                                             std::optional<session::ConnectionTrouble> carried_trouble);
boost::asio::awaitable<void> supervise_connection(std::shared_ptr<LinkHost> host, Link& link);

}  // namespace core::connection
