#pragma once
// An RGB picture (3 bytes per pixel, rows top to bottom, no padding) with crop, area/linear
// scaling and PNG coding through libpng.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tovelo_control::picture {

// The decoder refuses PNGs whose chunks would need more memory than this.
inline constexpr std::size_t png_decode_limit = 64u * 1024 * 1024;

struct Picture {
  std::vector<std::uint8_t> pixels;  // exactly width × height × 3 bytes
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  static Picture black(std::uint32_t width, std::uint32_t height);
  bool operator==(const Picture&) const = default;

  // Clamped to the picture; a rectangle wholly outside gives an empty picture in that direction.
  Picture crop(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) const;
  // Area filter when shrinking, centre-aligned linear filter when enlarging.
  Picture resized(std::uint32_t w, std::uint32_t h) const;
  std::expected<std::vector<std::uint8_t>, std::string> to_png() const;
  static std::expected<Picture, std::string> from_png(std::span<const std::uint8_t> bytes);
  // True when every byte is zero (an all-black or empty picture).
  bool all_zero() const;
};

// A PNG of RGBA bytes (4 per pixel), for the overlay art.
std::expected<std::vector<std::uint8_t>, std::string> rgba_png(std::uint32_t width, std::uint32_t height,
                                                               std::span<const std::uint8_t> rgba);

}  // namespace tovelo_control::picture
