// Pictures, masks, private names and the overlay art, checked on real pixels.
#include <gtest/gtest.h>
#include <png.h>

#include "control/art/art.hpp"
#include "control/geometry/geometry.hpp"
#include "control/picture/picture.hpp"
#include "control/privacy/privacy.hpp"

namespace {

using namespace tovelo_control;
using geometry::Rect;
using geometry::Window;
using picture::Picture;

// Builds a picture in which neighbours differ by 10 across, 3 down and 1 between channels, so a
// shifted column, row or channel changes the values. The largest one used here, 17 × 9, peaks at
// 160 + 24 + 2 = 186, so no value wraps past 255.
Picture gradient(std::uint32_t w, std::uint32_t h) {
  Picture p = Picture::black(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) p.pixels[(y * w + x) * 3 + c] = static_cast<std::uint8_t>(x * 10 + y * 3 + c);
  return p;
}

// A start beyond the picture gives an empty result and not an error: column 5 of a picture 4 wide
// leaves width 0.
TEST(ControlPictureTest, CropIsClampedToThePicture) {
  const Picture p = gradient(4, 3);
  EXPECT_EQ(p.crop(5, 0, 2, 2).width, 0u);
  EXPECT_EQ(p.crop(0, 7, 2, 2).height, 0u);
  // Asks for 10 × 10 from (2, 1), but only 4 - 2 = 2 columns and 3 - 1 = 2 rows remain.
  const Picture edge = p.crop(2, 1, 10, 10);
  ASSERT_EQ(edge.width, 2u);
  ASSERT_EQ(edge.height, 2u);
  EXPECT_EQ(edge.pixels[0], p.pixels[(1 * 4 + 2) * 3]);
  // The rows are packed with three bytes per pixel, with nothing left over from the wider source
  // rows.
  EXPECT_EQ(edge.pixels.size(), 2u * 2 * 3);
}

TEST(ControlPictureTest, ResizeAveragesWhenShrinkingAndRepeatsWhenEnlarging) {
  const Picture p = gradient(4, 4);
  // The same size must give back identical pixels, with no averaging.
  EXPECT_EQ(p.resized(4, 4), p);
  const Picture half = p.resized(2, 2);
  // Each output pixel is the mean of a 2 × 2 block, rounded half away from zero.
  for (std::uint32_t oy = 0; oy < 2; ++oy) {
    for (std::uint32_t ox = 0; ox < 2; ++ox) {
      int sum = 0;
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) sum += p.pixels[((oy * 2 + dy) * 4 + ox * 2 + dx) * 3];
      // Adding 2 before dividing by 4 rounds halves up. The first block has the red values 0, 10,
      // 3 and 13, whose sum is 26 and mean 6.5, so (26 + 2) / 4 gives 7.
      EXPECT_EQ(half.pixels[(oy * 2 + ox) * 3], static_cast<std::uint8_t>((sum + 2) / 4)) << ox << "," << oy;
    }
  }
  Picture one = Picture::black(1, 1);
  one.pixels = {10, 20, 30};
  const Picture three = one.resized(3, 3);
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ((std::vector<std::uint8_t>(three.pixels.begin() + i * 3, three.pixels.begin() + i * 3 + 3)), (std::vector<std::uint8_t>{10, 20, 30}));
  // An empty picture has no pixel to repeat, so the result is black at the size asked for.
  EXPECT_EQ(Picture{}.resized(2, 1), Picture::black(2, 1));
}

// An odd width gives rows of 51 bytes, so a writer or reader that assumed padded or aligned rows
// would not return the same picture.
TEST(ControlPictureTest, PngRoundTripKeepsEveryPixel) {
  const Picture p = gradient(17, 9);
  auto png = p.to_png();
  ASSERT_TRUE(png);
  auto back = Picture::from_png(*png);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, p);
}

// A PNG of another colour type, made with libpng directly.
std::vector<std::uint8_t> png_of(std::uint32_t w, std::uint32_t h, int type, int depth, const std::vector<std::uint8_t>& rows,
                                 const std::vector<png_color>& palette = {}) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng keeps the address of out and hands it back through png_get_io_ptr, so the lambda needs
  // no capture and can be passed as a plain function pointer. Each call appends its piece.
  png_set_write_fn(
      png, &out,
      [](png_structp s, png_bytep d, png_size_t n) {
        auto* v = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(s));
        v->insert(v->end(), d, d + n);
      },
      nullptr);
  png_set_IHDR(png, info, w, h, depth, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The palette has to be set before png_write_info, which writes it ahead of the image data.
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  png_write_info(png, info);
  // The rows must be of equal length and without padding. Two 16-bit grey pixels in one row make a
  // stride of 4 bytes.
  const std::size_t stride = rows.size() / h;
  for (std::uint32_t y = 0; y < h; ++y) png_write_row(png, const_cast<png_bytep>(rows.data() + y * stride));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

TEST(ControlPictureTest, OtherPngKindsDecodeToRgb) {
  // 16-bit grey: equal channels from the high bytes.
  auto grey16 = Picture::from_png(png_of(2, 1, PNG_COLOR_TYPE_GRAY, 16, {0x12, 0x34, 0xAB, 0xCD}));
  ASSERT_TRUE(grey16) << grey16.error();
  EXPECT_EQ(grey16->pixels, (std::vector<std::uint8_t>{0x12, 0x12, 0x12, 0xAB, 0xAB, 0xAB}));
  // The indexes are 1 and then 0, so the second palette entry comes out first. A decoder that
  // passed the indexes through would give other bytes.
  auto paletted = Picture::from_png(png_of(2, 1, PNG_COLOR_TYPE_PALETTE, 8, {1, 0}, {{1, 2, 3}, {200, 100, 50}}));
  ASSERT_TRUE(paletted) << paletted.error();
  EXPECT_EQ(paletted->pixels, (std::vector<std::uint8_t>{200, 100, 50, 1, 2, 3}));
  // Alpha is dropped and not blended: this pixel is fully transparent, yet its colour comes back
  // unchanged.
  auto rgba = Picture::from_png(png_of(1, 1, PNG_COLOR_TYPE_RGBA, 8, {9, 8, 7, 0}));
  ASSERT_TRUE(rgba);
  EXPECT_EQ(rgba->pixels, (std::vector<std::uint8_t>{9, 8, 7}));
}

TEST(ControlPictureTest, BrokenPngsAreRefusedWithTheirStage) {
  const std::vector<std::uint8_t> junk{1, 2, 3};
  auto a = Picture::from_png(junk);
  ASSERT_FALSE(a);
  EXPECT_TRUE(a.error().starts_with("not a PNG: ")) << a.error();
  auto good = Picture(gradient(8, 8)).to_png().value();
  // The signature and header stay whole, so decoding gets past the first stage and fails only
  // while it reads the image.
  good.resize(good.size() - 30);  // the image data is cut short
  auto b = Picture::from_png(good);
  ASSERT_FALSE(b);
  EXPECT_TRUE(b.error().starts_with("could not read the PNG: ")) << b.error();
  // A picture without width or height cannot be a PNG, so writing it is the error.
  EXPECT_TRUE(Picture{}.to_png().error().starts_with("could not write the PNG: "));
}

TEST(ControlMaskTest, FrontMostVisibleWindowDecides) {
  const Rect display{0, 0, 10, 10};
  // Allowed pixels are marked 1 and hidden ones 0, so the count is the visible area.
  auto count = [](const std::vector<std::uint8_t>& m) { return std::count(m.begin(), m.end(), 1); };
  const Window target{{0, 0, 10, 10}, 1.0, 7, 0, true};
  // Another app's window over the right half hides that half.
  const Window other{{5, 0, 5, 10}, 1.0, 8, 0, false};
  // The list runs from front to back, so the other app's window comes first and wins where the two
  // overlap.
  auto half = geometry::allowed_pixels(std::vector<Window>{other, target}, display, 10, 10);
  // Ten rows of the five columns left uncovered make 50. The two checks below fix the border
  // between columns 4 and 5.
  EXPECT_EQ(count(half), 50);
  EXPECT_EQ(half[4], 1);
  EXPECT_EQ(half[5], 0);
  // A window with alpha 0 changes nothing.
  const Window clear{{0, 0, 10, 10}, 0.0, 8, 0, false};
  EXPECT_EQ(count(geometry::allowed_pixels(std::vector<Window>{clear, target}, display, 10, 10)), 100);
  // Past the display's edge: clipped; two pixels per point: scaled.
  const Window past{{-5, -5, 8, 8}, 1.0, 7, 0, true};
  // The window spans -5 to 3 on both axes, so 3 × 3 points lie on the display. At two pixels per
  // point that is 6 × 6 = 36.
  EXPECT_EQ(count(geometry::allowed_pixels(std::vector<Window>{past}, display, 20, 20)), 36);
  // A second display's origin shifts every window.
  const Rect second{1440, 0, 10, 10};
  const Window there{{1445, 5, 5, 5}, 1.0, 7, 0, true};
  auto shifted = geometry::allowed_pixels(std::vector<Window>{there}, second, 10, 10);
  // 1445 - 1440 = 5, so the window starts at pixel (5, 5) and fills 5 × 5 pixels up to the
  // display's corner.
  EXPECT_EQ(count(shifted), 25);
  EXPECT_EQ(shifted[5 * 10 + 5], 1);
}

// find answers 2 when the whole text, apart from case and outer blanks, is the full name, 1 when
// something private is somewhere in it, and 0 otherwise. The search through the page's elements
// depends on that difference, since an exact full name can also hide the element's parent.
TEST(ControlPrivateNamesTest, FindsNamesAddressesAndTheFullName) {
  const privacy::PrivateNames names{{"Ann", "Jo", "Zoë's Mac"}, std::string("Jane Doe")};
  struct Case {
    const char* text;
    int found;
  };
  // Names match as whole words, so "Ann" is not found in "annual". A mail address needs text
  // before the @ and a dotted domain after it. A hardware address needs six pairs with one kind of
  // separator: five pairs, a third digit at the end or mixed separators are not found.
  const std::vector<Case> cases{
      {"", 0},
      {"   ", 0},
      {"hello Ann!", 1},
      {"annual report", 0},
      {"Jo is here", 0},  // two letters never match
      {"  JANE DOE \t", 2},
      {"Jane Doe's Mac", 1},
      {"Signed in as jane doe", 1},
      {"ZOË’S MAC", 1},  // curly apostrophe and upper case
      {"mail me at ann.lee@example.org", 1},
      {"(ann.lee@example.org)", 1},
      {"Write to ann.lee@example.org.", 1},  // at the end of a sentence
      {"@example.org", 0},
      {"x@.org", 0},
      {"x@localhost", 0},
      {"Wi-Fi address a4:83:E7:0b:12:ff", 1},
      {"a4-83-e7-0b-12-ff", 1},
      {"a4:83:e7:0b:12", 0},
      {"a4:83:e7:0b:12:fff", 0},
      {"a4:83-e7:0b:12:ff", 0},
      {"Bluetooth", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(names.find(c.text), c.found) << c.text;
  // Trimmed, both the full name and the text are empty. Without a guard they would compare equal
  // and every blank text would count as the user's name.
  EXPECT_EQ((privacy::PrivateNames{{}, std::string("  ")}).find("  "), 0);
}

TEST(ControlArtTest, HaloGlowsOnlyNearTheEdges) {
  const auto halo = art::halo(300, 200, 44);
  // Four bytes per pixel, with alpha as the last.
  auto alpha = [&](std::uint32_t x, std::uint32_t y) { return halo[(y * 300 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 100), 230);
  // The colour is stored at full strength although alpha is 230 here, so it is not multiplied by
  // alpha.
  EXPECT_EQ(halo[(100 * 300) * 4], art::accent_red);
  EXPECT_GT(alpha(30, 100), 0);
  EXPECT_GT(alpha(150, 30), 0);
  // With an edge of 44, column 44 is the first one without any glow.
  EXPECT_EQ(alpha(44, 100), 0);
  EXPECT_EQ(alpha(150, 100), 0);
  // Narrower than two edges: it glows all over.
  const auto narrow = art::halo(80, 200, 44);
  for (std::size_t i = 3; i < narrow.size(); i += 4) EXPECT_GT(narrow[i], 0);
}

TEST(ControlArtTest, PointerIsAccentInsideWhiteOnTheEdgeAndClearOutside) {
  const std::uint32_t n = 60;
  const auto p = art::pointer(n);
  // Gives the address of a pixel's four bytes inside p, so p has to outlive the pointers taken
  // below.
  auto px = [&](std::uint32_t x, std::uint32_t y) { return &p[(y * n + x) * 4]; };
  // Well inside the arrow (x ≈ 0.15 t, y ≈ 0.5 t): opaque accent colour.
  const std::uint8_t* inside = px(10, 30);
  EXPECT_EQ(inside[0], art::accent_red);
  EXPECT_EQ(inside[1], art::accent_green);
  EXPECT_EQ(inside[2], art::accent_blue);
  EXPECT_EQ(inside[3], 255);
  // On the left edge: white.
  const std::uint8_t* edge = px(2, 30);
  EXPECT_EQ(edge[0], 255);
  // Far right and bottom: transparent.
  const std::uint8_t* outside = px(58, 10);
  EXPECT_EQ(outside[3], 0);
  auto png = picture::rgba_png(n, n, p);
  ASSERT_TRUE(png);
}

}  // namespace
