#pragma once
// One account request to the service and its answer, the transport that carries it, and the
// small helpers that build a request and read an answer.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/auth/error.hpp"
#include "common/json/reader.hpp"

namespace core::auth {

enum class Method : std::uint8_t { Get = 0, Post = 1, Delete = 2 };

std::string_view method_name(Method m);

struct Request {
  Method method = Method::Get;
  // Under the service's API root, beginning with "/".
  std::string path;
  std::optional<tovelo_common::json::Value> body;
  std::optional<std::string> token;
};

struct Answer {
  std::uint16_t status = 0;
  // null when the body was empty or not JSON.
  tovelo_common::json::Value body;
};

// Sends one request and gives whatever status came back; failures are always Network errors.
// Shared by every caller at once; `send` blocks the calling thread until the exchange ends.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual std::expected<Answer, AuthError> send(const Request& request) = 0;
};

// A POST of `body` to `path` without a token.
Request post(std::string path, tovelo_common::json::Value body);

// The Service error that describes an answer the caller does not accept.
AuthError server_error(const Answer& answer);

// The string at the JSON Pointer `pointer`, or the "bad_response" Service error naming it.
std::expected<std::string, AuthError> string_field(const tovelo_common::json::Value& value, std::string_view pointer);

}  // namespace core::auth
