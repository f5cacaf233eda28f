/*
 * Has the user pick an X11 window, with a 120 second limit, and encodes its picture as PNG in
 * memory; no pick gives an empty optional.
 */
#include "app/core/capture/capture.hpp"
#include "control/x11/x11.hpp"

namespace core::capture {

std::expected<std::optional<Capture>, std::string> pick_window() {
  auto picked = tovelo_control::x11::pick_window(std::chrono::seconds(120));
  if (!picked) return std::unexpected(picked.error());
  if (!*picked) return std::optional<Capture>{};
  auto png = (*picked)->to_png();
  if (!png) return std::unexpected(png.error());
  return std::optional<Capture>{Capture::of_png(*png)};
}

}  // namespace core::capture
