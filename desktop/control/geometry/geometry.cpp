/*
 * Paints the window list into a byte mask, one byte per pixel. Bounds are shifted by the display's
 * origin, scaled from points to pixels and clamped to the mask before any row is filled. The last
 * write at a pixel decides its value, so the result depends on the order of the list.
 */
#include "control/geometry/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tovelo_control::geometry {

namespace {
std::int64_t clamp_to(double v, std::uint32_t limit) {
  if (!(v > 0)) return 0;  // NaN and negatives
  if (v >= static_cast<double>(limit)) return limit;
  return static_cast<std::int64_t>(v);
}
}  // namespace

std::vector<std::uint8_t> allowed_pixels(std::span<const Window> windows, const Rect& display, std::uint32_t width,
                                         std::uint32_t height) {
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(width) * height, 0);
  if (width == 0 || height == 0) return mask;
  const double sx = width / display.width;
  const double sy = height / display.height;
  // Back to front, so a window in front overwrites what lies behind it.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    const Window& w = *it;
    // An invisible window, or one with a NaN alpha, neither shows nor covers anything.
    if (!(w.alpha > 0)) continue;
    // Edges round outwards: at two pixels per point, x 10.25 and width 5 give 20.5 to 30.5, so
    // columns 20 to 30 are filled.
    const auto x0 = clamp_to(std::floor(sx * (w.bounds.x - display.x)), width);
    const auto x1 = clamp_to(std::ceil(sx * (w.bounds.x + w.bounds.width - display.x)), width);
    const auto y0 = clamp_to(std::floor(sy * (w.bounds.y - display.y)), height);
    const auto y1 = clamp_to(std::ceil(sy * (w.bounds.y + w.bounds.height - display.y)), height);
    if (y0 >= y1 || x0 >= x1) continue;
    const std::uint8_t value = w.controlled ? 1 : 0;
    for (auto y = y0; y < y1; ++y)
      std::memset(mask.data() + static_cast<std::size_t>(y) * width + x0, value, static_cast<std::size_t>(x1 - x0));
  }
  return mask;
}

}  // namespace tovelo_control::geometry
