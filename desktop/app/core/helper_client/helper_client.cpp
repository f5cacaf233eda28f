/*
 * Runs catalog functions through the privileged helper daemon, with one request line and one reply
 * line per Unix socket connection. HelperClient::run builds the request and lets exchange connect,
 * check who is listening, send and read. The reply is either an outcome, which is returned, or a
 * refusal. A refusal that points to a helper of another version leads to wait_for_new_helper,
 * which repeats the same request until an answer, a broken exchange or a deadline ends it. The
 * shared restarted_ flag limits restarts of the daemon to one attempt.
 */
#include "app/core/helper_client/helper_client.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "app/core/helper_install/helper_install.hpp"
#include "common/fs/unique_fd.hpp"
#include "common/log/log.hpp"
#include "common/text/utf8.hpp"

namespace core::helper_client {

namespace {

FunctionOutcome error(std::string_view code, std::string_view message) {
  return FunctionOutcome{FunctionOutcome::Error{std::string(code), std::string(message)}};
}

std::string sys(int e) { return std::strerror(e); }

using Socket = tovelo_common::fs::UniqueFd;

// Splits the duration into whole seconds and microseconds: 2500 ms becomes 2 s and 500000 us. A
// zero duration means no time-out to the kernel. The limit applies to each send or recv call, not
// to the exchange as a whole.
bool set_timeout(int fd, int option, std::chrono::milliseconds d) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(d.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((d.count() % 1000) * 1000);
  return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

using tovelo_common::text::trim_white_space;

}  // namespace

// With own 1000, a listener of user 1000 passes only when own_user_allowed is set, and user 1001
// is refused either way.
bool listener_allowed(uid_t listener, uid_t own, bool own_user_allowed) {
  return listener == 0 || (own_user_allowed && listener == own);
}

// The failure kind tells how far the exchange got. NotConnected means that no byte of the request
// was sent; Broken covers what happens after the listener check, when the helper may already have
// the request. wait_for_new_helper relies on this difference, so keep new failure paths on the
// right side.
std::expected<protocol::HelperResponse, ExchangeFailure> exchange(const std::string& socket_path,
                                                                  const protocol::HelperRequest& request,
                                                                  const ExchangeOptions& options) {
  using K = ExchangeFailure::Kind;
  auto not_connected = [](std::string why) {
    return std::unexpected(ExchangeFailure{K::NotConnected, "cannot reach the admin helper: " + why});
  };
  int raw = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (raw < 0) return not_connected(sys(errno));
  Socket s(raw);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Checked before the memcpy, which would otherwise write past sun_path. A NUL byte would make
  // the kernel see a different address from the one given.
  if (socket_path.find('\0') != std::string::npos || socket_path.size() > protocol::max_socket_path_bytes) {
    return not_connected("path must be shorter than SUN_LEN");
  }
  std::memcpy(addr.sun_path, socket_path.data(), socket_path.size());
  int rc;
  do {
    rc = ::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return not_connected(sys(errno));
  // Real parameter values go only to the helper: the listening side must be root.
  ucred cred{};
  socklen_t len = sizeof cred;
  // The kernel supplies these credentials, not the peer's own messages. The check has to stay
  // ahead of the first send.
  if (::getsockopt(s.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return not_connected(sys(errno));
  if (!listener_allowed(cred.uid, ::getuid(), options.own_user_allowed)) {
    return not_connected(fmt::format("the socket is served by user {}, not by root", cred.uid));
  }

  // Despite its name, secs holds milliseconds, the unit set_timeout takes.
  auto secs = std::chrono::duration_cast<std::chrono::milliseconds>(options.receive_timeout);
  if (!set_timeout(s.get(), SO_RCVTIMEO, secs) || !set_timeout(s.get(), SO_SNDTIMEO, options.send_timeout)) {
    return std::unexpected(ExchangeFailure{K::Broken, sys(errno)});
  }

  std::string line = protocol::write_helper_request(request);
  // The newline marks the end of the request. The sending side is not shut down, so the helper
  // sees no end of stream to go by.
  line.push_back('\n');
  std::string_view rest = line;
  std::optional<std::string> send_failure;
  while (!rest.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it, SIGPIPE
    // would by default end the whole app.
    ssize_t n = ::send(s.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      send_failure = "cannot talk to the admin helper: " + (n == 0 ? std::string("nothing was sent") : sys(errno));
      break;
    }
    // send may accept only part of the data: if it takes 8000 of 20000 bytes, the loop goes on
    // with the remaining 12000.
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (send_failure) {
    // A helper that refuses the peer answers without reading and closes; its reply is still
    // queued here and says more than the broken pipe.
    pollfd p{s.get(), POLLIN, 0};
    std::string queued;
    char b[8192];
    // The zero poll time-out and MSG_DONTWAIT pick up only what has already arrived, so a failed
    // send does not turn into a wait for a reply.
    while (::poll(&p, 1, 0) == 1 && queued.size() <= max_reply_bytes) {
      ssize_t n = ::recv(s.get(), b, sizeof b, MSG_DONTWAIT);
      if (n <= 0) break;
      queued.append(b, static_cast<std::size_t>(n));
      if (queued.find('\n') != std::string::npos) break;
    }
    // Only a complete, valid line replaces the send failure. It is returned as an ordinary
    // response, so run handles a refusal found here like any other.
    if (auto nl = queued.find('\n'); nl != std::string::npos && tovelo_common::text::is_valid_utf8(queued.substr(0, nl))) {
      if (auto parsed = protocol::read_helper_response(trim_white_space(std::string_view(queued).substr(0, nl)))) return std::move(*parsed);
    }
    return std::unexpected(ExchangeFailure{K::Broken, *send_failure});
  }

  std::string reply;
  char buf[8192];
  for (;;) {
    ssize_t n = ::recv(s.get(), buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // An expired receive time-out also ends up here, as EAGAIN.
    if (n < 0) return std::unexpected(ExchangeFailure{K::Broken, "the admin helper did not answer: " + sys(errno)});
    // A reply without a final newline is accepted when the helper closes the connection; what has
    // arrived so far is then parsed.
    if (n == 0) break;
    std::string_view got(buf, static_cast<std::size_t>(n));
    auto nl = got.find('\n');
    // Keeps the chunk up to and including the first newline and drops the rest: "ab\ncd" adds
    // "ab\n".
    reply.append(got.substr(0, nl == std::string_view::npos ? got.size() : nl + 1));
    if (nl != std::string_view::npos) break;
    // Tested after each chunk without a newline, so a helper that never ends its line cannot grow
    // the reply beyond the limit plus one buffer.
    if (reply.size() > max_reply_bytes) {
      return std::unexpected(ExchangeFailure{
          K::Broken, fmt::format("the admin helper did not answer: the answer is longer than {} bytes", max_reply_bytes)});
    }
  }
  // Validated as a whole, because a multi-byte character can be split between two recv calls.
  if (!tovelo_common::text::is_valid_utf8(reply)) {
    return std::unexpected(ExchangeFailure{K::Broken, "the admin helper did not answer: stream did not contain valid UTF-8"});
  }
  auto parsed = protocol::read_helper_response(trim_white_space(reply));
  if (!parsed) return std::unexpected(ExchangeFailure{K::Broken, "the admin helper's answer is not valid: " + parsed.error()});
  return std::move(*parsed);
}

std::chrono::milliseconds receive_timeout_for(const tovelo_common::catalog_loader::LoadedCatalog& catalog,
                                              std::string_view function_id, const Timing& timing) {
  const auto* f = catalog.catalog.function(function_id);
  if (!f) return timing.unknown_receive;
  // The wait exceeds the function's own time limit by extra_receive: a timeout_sec of 30 with 10 s
  // extra gives 40 s.
  return std::chrono::seconds(f->timeout_sec) + timing.extra_receive;
}

// The last argument tests only whether the variable exists, so even an empty value lets a helper
// run by the app's own user answer.
HelperClient::HelperClient()
    : HelperClient(protocol::socket_path(), [] { return helper_install::restart(); },
                   [] { return helper_install::needs_approval(); }, Timing{},
                   std::getenv(std::string(protocol::socket_env).c_str()) != nullptr) {}

HelperClient::HelperClient(std::string socket_path, Restart restart, NeedsApproval needs_approval, Timing timing,
                           bool own_user_allowed)
    : socket_path_(std::move(socket_path)),
      restart_(std::move(restart)),
      needs_approval_(std::move(needs_approval)),
      timing_(timing),
      own_user_allowed_(own_user_allowed) {}

ExchangeOptions HelperClient::options(std::chrono::milliseconds receive_timeout) const {
  return ExchangeOptions{receive_timeout, timing_.send_timeout, own_user_allowed_};
}

FunctionOutcome HelperClient::run(const tovelo_common::catalog_loader::LoadedCatalog& catalog,
                                  std::string_view function_id, const nlohmann::json& params,
                                  const std::optional<nlohmann::json>& undo) const {
  struct stat st{};
  // A missing socket file is reported as not installed without trying to connect, which keeps it
  // apart from a helper that is installed but does not answer.
  if (socket_path_.empty() || ::stat(socket_path_.c_str(), &st) != 0) return error("helper_not_installed", not_installed_text);

  protocol::HelperRequest request;
  request.version = protocol::protocol_version;
  request.catalog_dir = tovelo_common::text::lossy_utf8(catalog.catalog_dir.native());
  request.scripts_base = tovelo_common::text::lossy_utf8(catalog.scripts_base.native());
  request.function = std::string(function_id);
  // Params that are not an object, such as null, are sent as an empty object.
  request.params = params.is_object() ? params : nlohmann::json::object();
  request.undo = undo;
  const auto receive = receive_timeout_for(catalog, function_id, timing_);

  auto reply = exchange(socket_path_, request, options(receive));
  if (!reply) return error("helper_unreachable", reply.error().text);
  const auto* refusal = reply->refusal();
  if (!refusal) return std::get<protocol::HelperResponse::Outcome>(reply->value).outcome;
  // This refusal leads straight to waiting; it neither restarts the daemon nor uses up the one
  // restart.
  if (refusal->code == protocol::refusal::helper_updated) return wait_for_new_helper(request, receive);
  if (refusal->code != protocol::refusal::unsupported_protocol) return error(refusal->code, refusal->message);

  // Another protocol: restart the daemon once per run of the app.
  if (restarted_->exchange(true, std::memory_order_acq_rel)) return error("helper_outdated", outdated_text);
  // The flag is already set at this point, so a failed restart uses up the attempt as well. Later
  // calls that meet the same refusal return outdated_text at once.
  if (auto r = restart_(); !r) {
    tovelo_common::log::get(log_target)->warn("the older admin helper could not be restarted: {}", r.error());
    return error("helper_outdated", outdated_text);
  }
  FunctionOutcome waited = wait_for_new_helper(request, receive);
  const auto* e = std::get_if<FunctionOutcome::Error>(&waited.value);
  // The message text is what identifies a wait that ran out. Only then is needs_approval_ asked,
  // so other errors from the wait pass through unchanged.
  if (e && e->message == outdated_text && needs_approval_()) return error("helper_not_installed", approval_text);
  return waited;
}

FunctionOutcome HelperClient::wait_for_new_helper(const protocol::HelperRequest& request,
                                                  std::chrono::milliseconds receive_timeout) const {
  // The steady clock keeps the limit independent of changes to the system time. The deadline
  // governs when attempts start; one begun just before it can still use its full receive time-out.
  const auto deadline = std::chrono::steady_clock::now() + timing_.wait_limit;
  for (;;) {
    auto reply = exchange(socket_path_, request, options(receive_timeout));
    if (!reply) {
      // A broken exchange is not repeated, since the helper may have received the request and a
      // second one could run the function twice. NotConnected falls through to the retry, as the
      // new daemon may not be listening yet.
      if (reply.error().kind == ExchangeFailure::Kind::Broken) return error("helper_unreachable", reply.error().text);
    } else if (const auto* refusal = reply->refusal()) {
      // These two refusals are retried until the deadline; any other is a final answer.
      if (refusal->code != protocol::refusal::helper_updated && refusal->code != protocol::refusal::unsupported_protocol) {
        return error(refusal->code, refusal->message);
      }
    } else {
      return std::get<protocol::HelperResponse::Outcome>(reply->value).outcome;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return error("helper_outdated", outdated_text);
    // Never start an attempt at or past the deadline.
    const auto pause = std::min<std::chrono::steady_clock::duration>(timing_.retry_pause, deadline - now);
    // With a retry_pause of 500 ms and 200 ms left, this sleeps 200 ms and the check below then
    // ends the wait.
    std::this_thread::sleep_for(pause);
    if (std::chrono::steady_clock::now() >= deadline) return error("helper_outdated", outdated_text);
  }
}

}  // namespace core::helper_client
