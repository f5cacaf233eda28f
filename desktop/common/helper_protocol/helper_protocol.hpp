#pragma once
// The admin helper link: one JSON line each way over a Unix stream socket, one exchange per
// connection. Both executables speak it: the app writes requests and reads replies, the helper
// reads requests and writes replies.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "common/runtime/outcome.hpp"
#include "common/json/reader.hpp"

namespace tovelo_common::helper_protocol {

inline constexpr std::string_view default_socket_path = "/var/run/tovelo/helper.sock";
inline constexpr std::string_view socket_env = "TOVELO_HELPER_SOCKET";
// The version this build sends; the helper serves every version from 1 to this.
inline constexpr std::uint32_t protocol_version = 2;
// A request line is read up to this many bytes, its line break included.
inline constexpr std::size_t max_request_bytes = 65536;
// A Unix socket address holds at most this many bytes of path.
inline constexpr std::size_t max_socket_path_bytes = 103;

// The value of TOVELO_HELPER_SOCKET when it is set (also when empty), else the default path.
std::string socket_path();

struct HelperRequest {
  std::uint32_t version = protocol_version;
  std::string catalog_dir;
  std::string scripts_base;
  std::string function;
  nlohmann::json params = nlohmann::json::object();
  // Absent or null: an ordinary run; anything else: the undo data of an undo run.
  std::optional<nlohmann::json> undo;

  bool is_undo() const { return undo.has_value() && !undo->is_null(); }
  bool operator==(const HelperRequest&) const = default;
};

struct HelperResponse {
  struct Outcome {
    runtime::FunctionOutcome outcome;
    bool operator==(const Outcome&) const = default;
  };
  struct Refused {
    std::string code;
    std::string message;
    bool operator==(const Refused&) const = default;
  };
  std::variant<Outcome, Refused> value;

  static HelperResponse refused(std::string code, std::string message) {
    return HelperResponse{Refused{std::move(code), std::move(message)}};
  }
  static HelperResponse outcome(runtime::FunctionOutcome o) { return HelperResponse{Outcome{std::move(o)}}; }
  const Refused* refusal() const { return std::get_if<Refused>(&value); }
  bool operator==(const HelperResponse&) const = default;
};

// The request as compact JSON, keys in protocol order, `undo` only when present; no line break.
std::string write_helper_request(const HelperRequest& request);
// One request record (an object, or the same values as an array of five or six elements) and
// nothing after it but whitespace.
std::expected<HelperRequest, json::ReadError> read_helper_request(std::string_view text);

// The reply as compact JSON with the tag first; fails when a value cannot be written as JSON.
std::expected<std::string, std::string> write_helper_response(const HelperResponse& response);
// One reply (already trimmed); the error is the reader's description with its position.
std::expected<HelperResponse, std::string> read_helper_response(std::string_view text);

// The reply line sent when a reply cannot be encoded (54 bytes, without the line break).
inline constexpr std::string_view encode_failed_line = R"({"type":"refused","code":"encode_failed","message":""})";

// Refusal codes and texts of the helper; fixed English.
namespace refusal {
inline constexpr std::string_view peer_refused = "peer_refused";
inline constexpr std::string_view peer_refused_text = "Only the Tovelo app may use the helper.";
inline constexpr std::string_view bad_request = "bad_request";
inline constexpr std::string_view empty_request_text = "empty request";
inline constexpr std::string_view unreadable_prefix = "could not read the request: ";
inline constexpr std::string_view invalid_prefix = "the request is not valid: ";
inline constexpr std::string_view relative_folders_text = "Catalog folders must be absolute paths.";
inline constexpr std::string_view call_rejected_text = "The call was rejected.";
inline constexpr std::string_view unsupported_protocol = "unsupported_protocol";
inline constexpr std::string_view unsupported_protocol_text = "This helper speaks protocols 1 to 2.";
inline constexpr std::string_view catalog_rejected = "catalog_rejected";
inline constexpr std::string_view not_admin_function = "not_admin_function";
inline constexpr std::string_view not_admin_function_text = "{} does not need admin rights; the app runs it itself.";
inline constexpr std::string_view not_a_script = "not_a_script";
inline constexpr std::string_view only_scripts_text = "Only signed scripts run in the helper.";
inline constexpr std::string_view no_script_text = "No script for this platform.";
inline constexpr std::string_view helper_updated = "helper_updated";
inline constexpr std::string_view helper_updated_text =
    "Tovelo's admin helper was just updated and is restarting. Try again in a moment.";
inline constexpr std::string_view encode_failed = "encode_failed";
// The helper's own, for what the protocol's list does not cover.
inline constexpr std::string_view bad_folders_text = "Catalog folders must be UTF-8 text without NUL bytes.";
inline constexpr std::string_view helper_busy = "helper_busy";
inline constexpr std::string_view helper_busy_text =
    "The admin helper is busy with other requests of this user. Try again in a moment.";
inline constexpr std::string_view internal_error = "internal_error";
inline constexpr std::string_view internal_error_text = "The admin helper could not handle this request.";
}  // namespace refusal

}  // namespace tovelo_common::helper_protocol

namespace tovelo_common::runtime {

// The outcome object of the wire form, tag "status" first; fails on a value JSON cannot carry.
bool write_function_outcome(std::string& out, const FunctionOutcome& outcome);
// Reads one outcome object at the reader's position (members in any order).
FunctionOutcome read_function_outcome(json::Reader& r);
std::expected<FunctionOutcome, json::ReadError> read_function_outcome(std::string_view text);

}  // namespace tovelo_common::runtime
