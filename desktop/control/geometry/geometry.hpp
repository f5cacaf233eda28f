#pragma once
// The geometry of the on-screen window list, and the mask of the pixels that show the controlled app.

#include <cstdint>
#include <span>
#include <vector>

namespace tovelo_control::geometry {

// In screen points (global, origin top-left, y downwards) unless a caller says pixels.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
  bool contains(double px, double py) const { return px >= x && px < x + width && py >= y && py < y + height; }
  double area() const { return width * height; }
};

// One entry of the window list, which is ordered front-most first.
struct Window {
  Rect bounds;
  double alpha = 1.0;
  std::int32_t owner_pid = -1;
  std::int32_t layer = 0;
  bool controlled = false;
  bool operator==(const Window&) const = default;
};

// width × height bytes in row order: 1 where the front-most visible window over the pixel is the
// controlled app's, 0 elsewhere.
std::vector<std::uint8_t> allowed_pixels(std::span<const Window> windows, const Rect& display, std::uint32_t width,
                                         std::uint32_t height);

}  // namespace tovelo_control::geometry
