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

std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::expected<std::string, std::string> read_request_line(int fd, const ReadLimits& limits) {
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
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    const bool deadline_first = left <= limits.receive_timeout;
    const auto wait = deadline_first ? left : limits.receive_timeout;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(1, wait.count())));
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
    const std::size_t room = std::min(sizeof buf, protocol::max_request_bytes - line.size());
    ssize_t n = ::recv(fd, buf, room, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      break;
    }
    if (n == 0) break;
    std::string_view got(buf, static_cast<std::size_t>(n));
    if (auto nl = got.find('\n'); nl != std::string_view::npos) {
      line.append(got.substr(0, nl + 1));
      break;
    }
    line.append(got);
  }
  if (error) return std::unexpected(*error);
  if (!tovelo_common::text::is_valid_utf8(line)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return line;
}

protocol::HelperResponse answer_line(std::string_view line, const Handler& handler) {
  using protocol::HelperResponse;
  namespace refusal = protocol::refusal;
  std::string_view text = trim(line);
  if (text.empty()) return HelperResponse::refused(std::string(refusal::bad_request), std::string(refusal::empty_request_text));
  auto request = protocol::read_helper_request(text);
  if (!request) {
    return HelperResponse::refused(std::string(refusal::bad_request),
                                   fmt::format("{}{}", refusal::invalid_prefix, request.error().message()));
  }
  if (request->version < 1 || request->version > 2) {
    return HelperResponse::refused(std::string(refusal::unsupported_protocol),
                                   std::string(refusal::unsupported_protocol_text));
  }
  return handler(*request);
}

std::string reply_line(const protocol::HelperResponse& response) {
  auto encoded = protocol::write_helper_response(response);
  std::string line = encoded ? std::move(*encoded) : std::string(protocol::encode_failed_line);
  line.push_back('\n');
  return line;
}

void send_line(int fd, std::string_view line, const ReadLimits& limits) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limits.send_timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limits.send_timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  while (!line.empty()) {
    const std::size_t chunk = std::min<std::size_t>(line.size(), INT_MAX);
    ssize_t n = ::send(fd, line.data(), chunk, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

void handle_connection(UniqueFd conn, const peer::PeerPolicy& policy, const Handler& handler,
                       const ReadLimits& limits) {
  using protocol::HelperResponse;
  namespace refusal = protocol::refusal;
  std::optional<std::string> reason;
  if (auto who = peer::identify(conn.get())) {
    reason = peer::check(policy, *who, ::getuid());
  } else {
    reason = who.error();
  }
  auto reply = [&]() -> HelperResponse {
    if (reason) {
      std::fputs(fmt::format("refused a connection: {}\n", *reason).c_str(), stderr);
      return HelperResponse::refused(std::string(refusal::peer_refused), std::string(refusal::peer_refused_text));
    }
    auto line = read_request_line(conn.get(), limits);
    if (!line) {
      return HelperResponse::refused(std::string(refusal::bad_request),
                                     fmt::format("{}{}", refusal::unreadable_prefix, line.error()));
    }
    return answer_line(*line, handler);
  }();
  send_line(conn.get(), reply_line(reply), limits);
}

}  // namespace tovelo_helper::connection
