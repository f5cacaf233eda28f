/*
 * Converts between raw 8-bit RGBA pixels and PNG bytes held in memory, through libpng's simplified
 * interface. Each direction fills its own zeroed png_image, so the two share no state, and a
 * libpng failure comes back as the message left in that struct.
 */
#include "app/core/png/png.hpp"

#include <png.h>

#include <cstring>

namespace core::png {

std::expected<std::string, std::string> encode_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                    std::uint32_t height) {
  if (width == 0 || height == 0 || rgba.size() != std::size_t{width} * height * 4) {
    return std::unexpected(std::string("the picture's bytes do not match its size"));
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With no buffer, this pass only reports the size needed; the second pass writes into a string
  // of that size.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr)) {
    return std::unexpected(std::string(image.message));
  }
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr)) {
    return std::unexpected(std::string(image.message));
  }
  out.resize(size);
  return out;
}

std::expected<Picture, std::string> decode_rgba(std::string_view file) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
    return std::unexpected(std::string(image.message));
  }
  // Set after the header is read, which fills in the file's own format, and before PNG_IMAGE_SIZE,
  // which computes the buffer size from it.
  image.format = PNG_FORMAT_RGBA;
  Picture p{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, p.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::unexpected(std::string(image.message));
  }
  return p;
}

}  // namespace core::png
