/*
 * Copies the image row by row into three bytes per pixel in red, green, blue order, choosing
 * between direct byte reads and XGetPixel once for the whole image.
 */
#include "control/x11/ximage.hpp"

#include <X11/Xutil.h>

namespace tovelo_control::x11 {

picture::Picture to_picture(XImage* img) {
  auto p = picture::Picture::black(static_cast<std::uint32_t>(img->width), static_cast<std::uint32_t>(img->height));
  const bool fast = img->bits_per_pixel == 32 && img->red_mask == 0xff0000 && img->green_mask == 0xff00 &&
                    img->blue_mask == 0xff && img->byte_order == LSBFirst;
  const auto channel = [](unsigned long px, unsigned long mask) -> std::uint8_t {
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    // Scales a channel of any width to 0 to 255: with mask 0xf800 the shift is 11 and the maximum
    // 31, so a raw 16 becomes 16 * 255 / 31 = 131.
    return static_cast<std::uint8_t>(((px & mask) >> shift) * 255 / (mask >> shift));
  };
  std::uint8_t* out = p.pixels.data();
  for (int y = 0; y < img->height; ++y) {
    // Rows are found by bytes_per_line, since they may be padded beyond the pixels.
    const auto* row = reinterpret_cast<const std::uint8_t*>(img->data + static_cast<std::ptrdiff_t>(y) * img->bytes_per_line);
    for (int x = 0; x < img->width; ++x, out += 3) {
      if (fast) {
        out[0] = row[x * 4 + 2];
        out[1] = row[x * 4 + 1];
        out[2] = row[x * 4];
      } else {
        const unsigned long px = XGetPixel(img, x, y);
        out[0] = channel(px, img->red_mask);
        out[1] = channel(px, img->green_mask);
        out[2] = channel(px, img->blue_mask);
      }
    }
  }
  return p;
}

}  // namespace tovelo_control::x11
