/*
 * Computes two RGBA images pixel by pixel from geometry, keeping nothing between calls. The halo
 * depends on the distance to the nearest border, the pointer on sample points tested against a
 * scaled polygon. Both start fully transparent, write only the pixels they cover and leave the
 * colour unmultiplied by alpha.
 */
#include "control/art/art.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace tovelo_control::art {

namespace {
std::uint8_t byte_of(double v) { return static_cast<std::uint8_t>(std::min(std::round(v), 255.0)); }
}  // namespace

std::vector<std::uint8_t> halo(std::uint32_t width, std::uint32_t height, double edge) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4, 0);
  for (std::uint32_t i = 0; i < height; ++i) {
    for (std::uint32_t k = 0; k < width; ++k) {
      const double d = std::min({static_cast<double>(i), static_cast<double>(height - 1 - i), static_cast<double>(k),
                                 static_cast<double>(width - 1 - k)});
      // With an edge of 0 each pixel is skipped here, so the division below never sees zero.
      if (!(d < edge)) continue;
      std::uint8_t* p = out.data() + (static_cast<std::size_t>(i) * width + k) * 4;
      p[0] = accent_red;
      p[1] = accent_green;
      p[2] = accent_blue;
      // With an edge of 10, the outermost pixels get alpha 230 and those at distance 5 get 50.
      p[3] = byte_of(std::pow(1 - d / edge, 2.2) * 0.9 * 255);
    }
  }
  return out;
}

std::vector<std::uint8_t> pointer(std::uint32_t n) {
  // r is both the reach of the outline and the inset that keeps it within the square: for n = 56,
  // r is 2 and t is 52.
  const double r = std::max(n / 28.0, 1.2);
  const double t = n - 2 * r;
  constexpr std::array<std::array<double, 2>, 7> shape{
      {{0, 0}, {0, 0.86}, {0.22, 0.66}, {0.36, 0.98}, {0.55, 0.90}, {0.41, 0.60}, {0.70, 0.60}}};
  std::array<std::array<double, 2>, 7> poly{};
  for (std::size_t i = 0; i < shape.size(); ++i) poly[i] = {r + shape[i][0] * t, r + shape[i][1] * t};

  const auto inside = [&](double x, double y) {
    bool in = false;
    for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
      const double xi = poly[i][0], yi = poly[i][1], xj = poly[j][0], yj = poly[j][1];
      // Counts crossings to the right of the point; the first test skips horizontal edges, which
      // would divide by zero.
      if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
    }
    return in;
  };
  const auto near_edge = [&](double x, double y) {
    for (std::size_t i = 0; i < poly.size(); ++i) {
      const auto& a = poly[i];
      const auto& b = poly[(i + 1) % poly.size()];
      const double dx = b[0] - a[0], dy = b[1] - a[1];
      const double len2 = dx * dx + dy * dy;
      double u = len2 > 0 ? ((x - a[0]) * dx + (y - a[1]) * dy) / len2 : 0;
      // Clamping measures to the segment, not to its endless line.
      u = std::clamp(u, 0.0, 1.0);
      const double ex = a[0] + u * dx - x, ey = a[1] + u * dy - y;
      if (std::sqrt(ex * ex + ey * ey) < r) return true;
    }
    return false;
  };

  std::vector<std::uint8_t> out(static_cast<std::size_t>(n) * n * 4, 0);
  for (std::uint32_t row = 0; row < n; ++row) {
    for (std::uint32_t col = 0; col < n; ++col) {
      int covered = 0, outline = 0;
      for (int a = 0; a < 4; ++a) {
        for (int b = 0; b < 4; ++b) {
          const double x = col + (a + 0.5) / 4, y = row + (b + 0.5) / 4;
          const bool edge = near_edge(x, y);
          if (edge || inside(x, y)) {
            ++covered;
            if (edge) ++outline;
          }
        }
      }
      if (covered == 0) continue;
      // Colour averages the covered samples only, while alpha carries the coverage: 8 covered with
      // 4 on the outline give red 163 and alpha 128.
      const double f = static_cast<double>(outline) / covered;
      std::uint8_t* p = out.data() + (static_cast<std::size_t>(row) * n + col) * 4;
      p[0] = byte_of(255 * f + accent_red * (1 - f));
      p[1] = byte_of(255 * f + accent_green * (1 - f));
      p[2] = byte_of(255 * f + accent_blue * (1 - f));
      p[3] = byte_of(covered * 255.0 / 16);
    }
  }
  return out;
}

}  // namespace tovelo_control::art
