/*
 * Creates, crops and scales RGB pixel buffers and converts them to and from PNG. Scaling first
 * works out weighted source indices for each axis, then blends rows and columns with them. PNG
 * work goes through write_png and read_png, where a libpng error jumps back to a setjmp point. For
 * that reason the vectors and the error message belong to their callers, which turn a false result
 * into an error text.
 */
#include "control/picture/picture.hpp"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <limits>

namespace tovelo_control::picture {

// The cast comes first so that the product is computed in size_t and does not wrap at 32 bits.
Picture Picture::black(std::uint32_t width, std::uint32_t height) {
  return Picture{std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3, 0), width, height};
}

bool Picture::all_zero() const {
  return std::all_of(pixels.begin(), pixels.end(), [](std::uint8_t b) { return b == 0; });
}

// The origin is clamped first, so width - x0 cannot wrap, and x + w is never computed, so it
// cannot overflow. In a picture 100 wide, x 90 with w 20 gives 10 columns, and x 150 gives none.
Picture Picture::crop(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) const {
  const std::uint32_t x0 = std::min(x, width);
  const std::uint32_t y0 = std::min(y, height);
  const std::uint32_t cw = std::min(w, width - x0);
  const std::uint32_t ch = std::min(h, height - y0);
  Picture out;
  out.width = cw;
  out.height = ch;
  out.pixels.resize(static_cast<std::size_t>(cw) * ch * 3);
  for (std::uint32_t row = 0; row < ch; ++row) {
    const std::size_t from = (static_cast<std::size_t>(y0 + row) * width + x0) * 3;
    std::memcpy(out.pixels.data() + static_cast<std::size_t>(row) * cw * 3, pixels.data() + from,
                static_cast<std::size_t>(cw) * 3);
  }
  return out;
}

namespace {

// One source sample and its share in an output sample; the shares for one output index add up to
// about 1.
struct Tap {
  std::uint32_t index;
  float weight;
};

// For each output index, the source indices and weights that make it.
std::vector<std::vector<Tap>> axis_taps(std::uint32_t n, std::uint32_t m) {
  std::vector<std::vector<Tap>> taps(m);
  // Source samples per output sample: 1 or more when shrinking or keeping the length, below 1 when
  // enlarging.
  const double f = static_cast<double>(n) / m;
  for (std::uint32_t i = 0; i < m; ++i) {
    if (f >= 1) {
      // Each output covers the source span from lo to hi and weighs samples by overlap. For n = 5
      // and m = 2, f is 2.5: output 0 takes samples 0, 1, 2 with 0.4, 0.4, 0.2, and output 1 takes
      // 2, 3, 4 with 0.2, 0.4, 0.4.
      const double lo = f * i;
      const double hi = lo + f;
      // The test against n matters when rounding puts hi slightly past the end of the source.
      for (auto j = static_cast<std::uint64_t>(std::floor(lo)); j < n && static_cast<double>(j) < hi; ++j) {
        const double overlap = std::min<double>(j + 1, hi) - std::max<double>(j, lo);
        if (overlap > 0) taps[i].push_back({static_cast<std::uint32_t>(j), static_cast<float>(overlap / f)});
      }
    } else {
      // Maps the centre of the output sample into the source and blends the two neighbours. For n
      // = 2 and m = 4, output 1 lands on 0.25 and takes 0.75 of sample 0 and 0.25 of sample 1.
      // Output 0 would land on -0.25 and is held at 0; output 3 lands on 1.25, where both taps are
      // sample 1, so edges repeat.
      const double b = std::max(f * (i + 0.5) - 0.5, 0.0);
      const auto j = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::floor(b)), n - 1);
      const double t = std::clamp(b - j, 0.0, 1.0);
      taps[i].push_back({j, static_cast<float>(1 - t)});
      taps[i].push_back({std::min(j + 1, n - 1), static_cast<float>(t)});
    }
  }
  return taps;
}

// Clamps before the cast, because converting a float outside the byte's range is undefined.
std::uint8_t to_byte(float v) {
  const float r = std::round(v);  // halves away from zero
  return static_cast<std::uint8_t>(std::clamp(r, 0.0f, 255.0f));
}

}  // namespace

Picture Picture::resized(std::uint32_t w, std::uint32_t h) const {
  if (w == width && h == height) return *this;
  // An empty source has nothing to sample, and n - 1 in axis_taps would wrap.
  if (width == 0 || height == 0) return black(w, h);
  Picture out;
  out.width = w;
  out.height = h;
  out.pixels.resize(static_cast<std::size_t>(w) * h * 3);
  if (w == 0 || h == 0) return out;
  const auto rows = axis_taps(height, h);
  const auto cols = axis_taps(width, w);
  // One source-wide row, blended vertically and kept in float, so that rounding happens just once,
  // in to_byte.
  std::vector<float> buffer(static_cast<std::size_t>(width) * 3);
  std::uint8_t* dst = out.pixels.data();
  for (std::uint32_t oy = 0; oy < h; ++oy) {
    // The buffer is reused and added to, so the previous output row must be cleared out.
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    for (const Tap& r : rows[oy]) {
      const std::uint8_t* src = pixels.data() + static_cast<std::size_t>(r.index) * width * 3;
      for (std::size_t k = 0; k < buffer.size(); ++k) buffer[k] += src[k] * r.weight;
    }
    for (std::uint32_t ox = 0; ox < w; ++ox) {
      float red = 0, green = 0, blue = 0;
      for (const Tap& c : cols[ox]) {
        const float* p = buffer.data() + static_cast<std::size_t>(c.index) * 3;
        red += p[0] * c.weight;
        green += p[1] * c.weight;
        blue += p[2] * c.weight;
      }
      *dst++ = to_byte(red);
      *dst++ = to_byte(green);
      *dst++ = to_byte(blue);
    }
  }
  return out;
}

namespace {

// libpng reports errors through longjmp; the message is kept here before the jump.
struct PngError {
  char message[256] = {0};
};

// libpng requires that an error handler does not return, hence the jump. Messages longer than 255
// characters are cut.
void on_png_error(png_structp png, png_const_charp msg) {
  auto* e = static_cast<PngError*>(png_get_error_ptr(png));
  std::snprintf(e->message, sizeof e->message, "%s", msg ? msg : "unknown error");
  png_longjmp(png, 1);
}
void on_png_warning(png_structp, png_const_charp) {}

// libpng hands over the file in pieces, which are appended in order.
void write_to_vector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void flush_nothing(png_structp) {}

// Writes rows of `channels` bytes per pixel; the caller's objects have no destructors in the way
// of the jump (the output vector lives in the caller).
bool write_png(std::vector<std::uint8_t>& out, PngError& error, std::uint32_t width, std::uint32_t height,
               int color_type, const std::uint8_t* data, std::size_t stride) {
  // The address of error goes in here and comes back through png_get_error_ptr in on_png_error.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, on_png_error, on_png_warning);
  if (!png) {
    std::snprintf(error.message, sizeof error.message, "libpng could not start");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(error.message, sizeof error.message, "libpng could not start");
    return false;
  }
  // Must come before the calls below, since each may fail and jump here. setjmp returns 0 at first
  // and nonzero after a jump, and then the libpng structs are freed.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, write_to_vector, flush_nothing);
  png_set_IHDR(png, info, width, height, 8, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(data + y * stride));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

std::expected<std::vector<std::uint8_t>, std::string> encode(std::uint32_t width, std::uint32_t height, int type,
                                                             std::span<const std::uint8_t> data, std::size_t channels) {
  // write_png steps through the data by stride without checking its length, so the size must match
  // exactly: 2 × 2 pixels with 3 channels need 12 bytes.
  if (data.size() != static_cast<std::size_t>(width) * height * channels)
    return std::unexpected(std::string("could not write the PNG: the pixels do not fit the size"));
  if (width == 0 || height == 0) return std::unexpected(std::string("could not write the PNG: Invalid image width or height"));
  std::vector<std::uint8_t> out;
  PngError error;
  if (!write_png(out, error, width, height, type, data.data(), static_cast<std::size_t>(width) * channels))
    return std::unexpected("could not write the PNG: " + std::string(error.message));
  return out;
}

// A read position in the caller's bytes; pos stays at or below size, so the subtraction in
// read_from_span cannot wrap.
struct Source {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
};

void read_from_span(png_structp png, png_bytep out, png_size_t length) {
  auto* s = static_cast<Source*>(png_get_io_ptr(png));
  // png_error does not return, so a short input never reaches the copy.
  if (length > s->size - s->pos) png_error(png, "unexpected end of data");
  std::memcpy(out, s->data + s->pos, length);
  s->pos += length;
}

// How far read_png got, which chooses the wording of the error in from_png.
enum class Stage { header, frame };

// Lives in from_png and is filled through a reference, so it can be read after a failure.
struct Decoded {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int color_type = 0;
  std::size_t rowbytes = 0;
  bool too_large = false;
};

// Reads header and first frame into `frame` (sized here, before the rows are read).
bool read_png(std::span<const std::uint8_t> bytes, PngError& error, Stage& stage, Decoded& d,
              std::vector<std::uint8_t>& frame, std::vector<png_bytep>& rows) {
  stage = Stage::header;
  // The length is tested first because png_sig_cmp reads 8 bytes. Nothing is consumed: src starts
  // at 0 and libpng reads the signature again.
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) {
    std::snprintf(error.message, sizeof error.message, "Invalid PNG signature.");
    return false;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, on_png_error, on_png_warning);
  if (!png) {
    std::snprintf(error.message, sizeof error.message, "libpng could not start");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    std::snprintf(error.message, sizeof error.message, "libpng could not start");
    return false;
  }
  Source src{bytes.data(), bytes.size(), 0};
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_chunk_malloc_max(png, png_decode_limit);
  // Raises libpng's default limits on width and height to the largest size PNG permits; the
  // product is tested below. Limits must be in place before png_read_info.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_read_fn(png, &src, read_from_span);
  png_read_info(png, info);
  // Expands palettes to RGB, small grey depths to 8 bits and transparency to an alpha channel, and
  // the next call cuts 16-bit samples to 8. After png_read_update_info the getters describe this
  // converted form, with one byte per channel.
  png_set_expand(png);
  png_set_strip_16(png);
  png_read_update_info(png, info);
  d.width = png_get_image_width(png, info);
  d.height = png_get_image_height(png, info);
  d.color_type = png_get_color_type(png, info);
  d.rowbytes = png_get_rowbytes(png, info);
  // Dividing tests whether rowbytes × height would overflow without computing the product.
  if (d.height != 0 && d.rowbytes > std::numeric_limits<std::ptrdiff_t>::max() / d.height) {
    d.too_large = true;
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  stage = Stage::frame;
  frame.resize(d.rowbytes * d.height);
  rows.resize(d.height);
  // These pointers lead into frame, which must not be resized while rows is in use.
  for (std::uint32_t y = 0; y < d.height; ++y) rows[y] = frame.data() + y * d.rowbytes;
  // Reads the whole image at once, as an interlaced PNG returns to the same rows in several
  // passes.
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> Picture::to_png() const {
  return encode(width, height, PNG_COLOR_TYPE_RGB, pixels, 3);
}

std::expected<std::vector<std::uint8_t>, std::string> rgba_png(std::uint32_t width, std::uint32_t height,
                                                               std::span<const std::uint8_t> rgba) {
  return encode(width, height, PNG_COLOR_TYPE_RGBA, rgba, 4);
}

std::expected<Picture, std::string> Picture::from_png(std::span<const std::uint8_t> bytes) {
  PngError error;
  Stage stage = Stage::header;
  Decoded d;
  std::vector<std::uint8_t> frame;
  std::vector<png_bytep> rows;
  if (!read_png(bytes, error, stage, d, frame, rows)) {
    // Tested before the stage, which is still header when the size is refused.
    if (d.too_large) return std::unexpected(std::string("the PNG is too large to read"));
    if (stage == Stage::header) return std::unexpected("not a PNG: " + std::string(error.message));
    return std::unexpected("could not read the PNG: " + std::string(error.message));
  }
  Picture out;
  out.width = d.width;
  out.height = d.height;
  out.pixels.resize(static_cast<std::size_t>(d.width) * d.height * 3);
  int channels = 0;
  // The transforms in read_png leave these four layouts; any other colour type is refused before
  // pixels are copied.
  switch (d.color_type) {
    case PNG_COLOR_TYPE_GRAY: channels = 1; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: channels = 2; break;
    case PNG_COLOR_TYPE_RGB: channels = 3; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: channels = 4; break;
    default: return std::unexpected(std::string("the PNG's palette was not expanded"));
  }
  std::uint8_t* dst = out.pixels.data();
  for (std::uint32_t y = 0; y < d.height; ++y) {
    const std::uint8_t* p = rows[y];
    for (std::uint32_t x = 0; x < d.width; ++x, p += channels) {
      // Grey is spread over all three channels. Alpha is dropped, not blended, so a transparent
      // pixel keeps its stored colour.
      if (channels <= 2) {
        dst[0] = dst[1] = dst[2] = p[0];
      } else {
        dst[0] = p[0];
        dst[1] = p[1];
        dst[2] = p[2];
      }
      dst += 3;
    }
  }
  return out;
}

}  // namespace tovelo_control::picture
