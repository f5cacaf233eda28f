#pragma once
// One connection: peer check, one request line, one reply line, close.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "common/helper_protocol/helper_protocol.hpp"
#include "helper/peer/peer.hpp"

namespace tovelo_helper::connection {

namespace protocol = tovelo_common::helper_protocol;

struct ReadLimits {
  // Each wait for data.
  std::chrono::milliseconds receive_timeout{5000};
  // The whole request, so a peer that trickles bytes cannot hold its thread for long.
  std::chrono::milliseconds request_deadline{10000};
  // The reply's sending, so a peer that never reads cannot hold its thread.
  std::chrono::milliseconds send_timeout{5000};
};

// Reads up to the first line break (taken too), the end of the stream or 65,536 bytes in all;
// the bytes must be UTF-8. The error is the description for "could not read the request: {}".
std::expected<std::string, std::string> read_request_line(int fd, const ReadLimits& limits);

// The reply for one received line (before the handler): empty, invalid, or a version outside
// 1 to 2 are refused here; otherwise the handler answers.
// A handler is given the request and the user id of the peer that sent it.
using Handler = std::function<protocol::HelperResponse(const protocol::HelperRequest&, uid_t)>;
protocol::HelperResponse answer_line(std::string_view line, const Handler& handler, uid_t peer_uid);

// The reply as one line with its line break; the fixed encode_failed line when it cannot be encoded.
std::string reply_line(const protocol::HelperResponse& response);

// Sends all of `line`; errors end sending silently (the peer may have gone).
void send_line(int fd, std::string_view line, const ReadLimits& limits);

// One line to standard error, written whole.
void log_line(const std::string& text);

// Answers the connection completely and closes it. A failure inside is logged and answered with
// the internal_error refusal, never with a silent close.
void handle_connection(UniqueFd conn, const peer::PeerPolicy& policy, const Handler& handler,
                       const ReadLimits& limits = {});

}  // namespace tovelo_helper::connection
