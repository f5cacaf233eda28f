#pragma once
// The procedural art of the on-screen presence: the glowing halo and the arrow pointer, as RGBA
// buffers (4 bytes per pixel, rows top to bottom).

#include <cstdint>
#include <vector>

namespace tovelo_control::art {

inline constexpr std::uint8_t accent_red = 70, accent_green = 200, accent_blue = 162;

// Accent colour fading inwards from every edge over `edge` pixels.
std::vector<std::uint8_t> halo(std::uint32_t width, std::uint32_t height, double edge);
// A teal arrow with a white anti-aliased outline, tip at the top-left, in a size × size square.
std::vector<std::uint8_t> pointer(std::uint32_t size);

}  // namespace tovelo_control::art
