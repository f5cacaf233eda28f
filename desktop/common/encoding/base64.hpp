#pragma once
// Standard Base64 (RFC 4648 alphabet with "+" and "/"), strict: "=" padding to a multiple of four
// characters is required and the unused low bits of the last character must be zero.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovelo_common::encoding {

std::string base64_encode(std::span<const std::uint8_t> bytes);
inline std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// URL-safe alphabet ("-" and "_") without padding, for identifiers and PKCE values.
std::string base64url_encode(std::span<const std::uint8_t> bytes);

std::string hex_lower(std::span<const std::uint8_t> bytes);

}  // namespace tovelo_common::encoding
