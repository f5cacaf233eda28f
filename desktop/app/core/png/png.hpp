#pragma once
// PNG files of 8-bit RGBA pictures (straight alpha, rows top to bottom), through libpng.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace core::png {

struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width × height × 4 bytes
};

// The PNG file of the picture; an error when the buffer does not hold width × height × 4 bytes.
std::expected<std::string, std::string> encode_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                    std::uint32_t height);
// Any PNG file as 8-bit RGBA.
std::expected<Picture, std::string> decode_rgba(std::string_view file);

}  // namespace core::png
