/*
 * handle_connection drives one exchange: it identifies and checks the peer, reads one line,
 * confirms the peer again, lets answer_line parse and dispatch it, then sends the encoded reply.
 * Refusals and failures become ordinary HelperResponse values, so they take the same path out
 * through reply_line and send_line. The helpers below it borrow the descriptor, while
 * handle_connection owns it and closes it on return.
 */
#include "helper/connection/connection.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "common/text/utf8.hpp"

namespace tovelo_helper::connection {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

std::expected<std::string, std::string> read_request_line(int fd, const ReadLimits& limits) {
  // Fixed once at the start, so data arriving later does not extend it.
  const auto deadline = Clock::now() + limits.request_deadline;
  std::string line;
  char buf[8192];
  std::optional<std::string> error;
  while (line.size() < protocol::max_request_bytes) {
    const auto now = Clock::now();
    if (now >= deadline) {
      error = fmt::format("the request was not complete within {} ms", limits.request_deadline.count());
      break;
    }
    // Rounded up so that a remainder of 0.4 ms waits 1 ms instead of becoming a zero timeout that
    // spins.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    // Decides both the wait and the error text. With the default limits, after 7 s there are 3000
    // ms left, less than the 5000 ms receive timeout, so poll waits 3000 ms and a timeout is
    // reported as the deadline.
    const bool deadline_first = left <= limits.receive_timeout;
    const auto wait = deadline_first ? left : limits.receive_timeout;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(1, wait.count())));
    // An interrupted wait starts over, and the time left is worked out afresh from the same
    // deadline.
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      error = std::strerror(errno);
      break;
    }
    if (r == 0) {
      error = deadline_first ? fmt::format("the request was not complete within {} ms", limits.request_deadline.count())
                             : std::string(std::strerror(EAGAIN));
      break;
    }
    // Keeps the total within the cap: with 65,000 bytes already held, at most 536 more are taken.
    const std::size_t room = std::min(sizeof buf, protocol::max_request_bytes - line.size());
    ssize_t n = ::recv(fd, buf, room, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      break;
    }
    // The peer has finished sending. What arrived so far is returned even without a line break,
    // and may be empty; answer_line refuses an empty line.
    if (n == 0) break;
    std::string_view got(buf, static_cast<std::size_t>(n));
    if (auto nl = got.find('\n'); nl != std::string_view::npos) {
      // Bytes after the line break in this chunk are dropped, as a connection carries one request.
      line.append(got.substr(0, nl + 1));
      break;
    }
    line.append(got);
  }
  if (error) return std::unexpected(*error);
  // Checked on the whole line, since a character may be split between two chunks.
  if (!tovelo_common::text::is_valid_utf8(line)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return line;
}

protocol::HelperResponse answer_line(std::string_view line, const Handler& handler, uid_t peer_uid) {
  using protocol::HelperResponse;
  namespace refusal = protocol::refusal;
  std::string_view text = tovelo_common::text::trim_white_space(line);
  if (text.empty()) return HelperResponse::refused(std::string(refusal::bad_request), std::string(refusal::empty_request_text));
  auto request = protocol::read_helper_request(text);
  if (!request) {
    return HelperResponse::refused(std::string(refusal::bad_request),
                                   fmt::format("{}{}", refusal::invalid_prefix, request.error().message()));
  }
  // Versions 1 and 2 reach the handler; 0 or 3 is refused here, so a handler need not check.
  if (request->version < 1 || request->version > 2) {
    return HelperResponse::refused(std::string(refusal::unsupported_protocol),
                                   std::string(refusal::unsupported_protocol_text));
  }
  return handler(*request, peer_uid);
}

std::string reply_line(const protocol::HelperResponse& response) {
  auto encoded = protocol::write_helper_response(response);
  // The fallback is already encoded text, so a reply that cannot be encoded still yields a line
  // for the peer.
  std::string line = encoded ? std::move(*encoded) : std::string(protocol::encode_failed_line);
  line.push_back('\n');
  return line;
}

void send_line(int fd, std::string_view line, const ReadLimits& limits) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limits.send_timeout.count() / 1000);
  // The remainder is turned into microseconds: 1500 ms becomes 1 s and 500,000 µs. A timeout of
  // zero would mean no limit to the socket.
  tv.tv_usec = static_cast<suseconds_t>((limits.send_timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  while (!line.empty()) {
    const std::size_t chunk = std::min<std::size_t>(line.size(), INT_MAX);
    // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE could end the whole
    // process.
    ssize_t n = ::send(fd, line.data(), chunk, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // send may take only part of the data, so the loop goes on with the rest.
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

void handle_connection(UniqueFd conn, const peer::PeerPolicy& policy, const Handler& handler,
                       const ReadLimits& limits) {
  using protocol::HelperResponse;
  namespace refusal = protocol::refusal;
  auto refuse_peer = [](const std::string& reason) {
    log_line(fmt::format("refused a connection: {}", reason));
    return HelperResponse::refused(std::string(refusal::peer_refused), std::string(refusal::peer_refused_text));
  };
  auto reply = [&]() -> HelperResponse {
    auto who = peer::identify(conn.get());
    if (!who) return refuse_peer(who.error());
    // A peer the policy refuses is answered at once: nothing of its request is read.
    if (auto reason = peer::check(policy, *who, ::getuid())) return refuse_peer(*reason);
    // Confirmed once before reading and again after it, because the wait for the request leaves
    // time for the peer to change.
    if (auto reason = peer::confirm(policy, *who, conn.get())) return refuse_peer(*reason);
    auto line = read_request_line(conn.get(), limits);
    if (!line) {
      return HelperResponse::refused(std::string(refusal::bad_request),
                                     fmt::format("{}{}", refusal::unreadable_prefix, line.error()));
    }
    // The process that passed the check must still be the one that sent this request.
    if (auto reason = peer::confirm(policy, *who, conn.get())) return refuse_peer(*reason);
    return answer_line(*line, handler, who->uid);
  };
  // Set before the attempt, so when reply throws, the assignment does not happen and this refusal
  // is what gets sent.
  HelperResponse response = HelperResponse::refused(std::string(refusal::internal_error),
                                                    std::string(refusal::internal_error_text));
  try {
    response = reply();
  } catch (const std::exception& e) {
    log_line(fmt::format("a request failed: {}", e.what()));
  } catch (...) {
    log_line("a request failed");
  }
  // Outside the try block, so the ordinary reply and the one after an exception are sent by the
  // same call.
  send_line(conn.get(), reply_line(response), limits);
}

void log_line(const std::string& text) {
  // Text and line break are joined first and written in one call, so lines from several threads do
  // not mix within the stream.
  const std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace tovelo_helper::connection
