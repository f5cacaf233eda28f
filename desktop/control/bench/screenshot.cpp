// The masked screenshot pipeline, stage by stage, on a 2880 × 1800 and a 5120 × 2880 frame with
// 40 windows, next to a bare memcpy of the frame measured in the same run.
//   bench_control_screenshot [ROUNDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>

#include "common/encoding/base64.hpp"
#include "control/geometry/geometry.hpp"
#include "control/picture/picture.hpp"
#include "control/privacy/privacy.hpp"
#include "control/x11/x11.hpp"

namespace {

using namespace tovelo_control;
using Clock = std::chrono::steady_clock;

// Calls f once more than rounds, so f must be repeatable. The untimed first call also lets the
// output buffers reach their size. rounds must be at least 1; main sees to that.
double ms_per_round(int rounds, const std::function<void()>& f) {
  f();  // warm up
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) f();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / rounds;
}

// A frame with some texture, so PNG has work like a real screen's.
picture::Picture frame(std::uint32_t w, std::uint32_t h) {
  auto p = picture::Picture::black(w, h);
  // The fixed seed gives the same frame in each run, so PNG times and sizes can be compared.
  std::mt19937 rng(7);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = p.pixels.data() + (static_cast<std::size_t>(y) * w + x) * 3;
      // rng is drawn only where both position tests hold; reordering the conditions would change
      // the texture.
      const bool text = ((x / 7) % 9 == 0) && ((y / 11) % 5 == 0) && (rng() % 4 == 0);
      // Without text, red falls from 230 in the top row to 211 at the bottom.
      px[0] = text ? 20 : static_cast<std::uint8_t>(230 - (y * 20 / h));
      px[1] = text ? 20 : static_cast<std::uint8_t>(232 - (x * 10 / w));
      px[2] = text ? 25 : 236;
    }
  return p;
}

// The display must be at least one point wide and high, since its size is a divisor here. Corners
// fall inside the display, but windows may reach past its right and bottom borders.
std::vector<geometry::Window> windows(const geometry::Rect& d) {
  std::vector<geometry::Window> out;
  std::mt19937 rng(11);
  for (int i = 0; i < 40; ++i) {
    const double w = 200 + rng() % 900, h = 150 + rng() % 600;
    out.push_back({{static_cast<double>(rng() % static_cast<unsigned>(d.width)), static_cast<double>(rng() % static_cast<unsigned>(d.height)), w, h},
                   1.0, 100 + i, 0, i == 20});
  }
  // Makes 41 entries in all; on a 1440 x 900 display this one is 720 x 540 at (288, 135).
  out.push_back({{d.width * 0.2, d.height * 0.15, d.width * 0.5, d.height * 0.6}, 1.0, 99, 0, true});
  return out;
}

// The stages must run in this order, as each uses what the previous ones left: the masks black out
// work, work is resized into small, small becomes png, and png becomes b64. Display, windows and
// areas are in points, the buffers in pixels.
void run(std::uint32_t points_w, std::uint32_t points_h, std::uint32_t scale, int rounds) {
  const geometry::Rect display{0, 0, static_cast<double>(points_w), static_cast<double>(points_h)};
  const std::uint32_t w = points_w * scale, h = points_h * scale;
  const picture::Picture source = frame(w, h);
  const auto list = windows(display);
  privacy::PrivateNames names{{"Jane", "Doe", "jane", "janes-laptop", "Home-WLAN", "Office Printer"}, "Jane Doe"};
  // The private-area stage does no bounds check, so these must fit inside the smallest display
  // that main passes.
  std::vector<geometry::Rect> areas{{300, 200, 180, 20}, {300, 260, 220, 20}, {500, 400, 120, 18}};

  picture::Picture work = source;
  std::vector<std::uint8_t> before, after;
  picture::Picture small;
  std::vector<std::uint8_t> png;
  std::string b64;
  const double copy = ms_per_round(rounds, [&] { std::memcpy(work.pixels.data(), source.pixels.data(), source.pixels.size()); });
  // Both masks come from the same list and are equal; the second is there for its cost.
  const double masks = ms_per_round(rounds, [&] {
    before = geometry::allowed_pixels(list, display, w, h);
    after = geometry::allowed_pixels(list, display, w, h);
  });
  const double apply = ms_per_round(rounds, [&] {
    std::uint8_t* px = work.pixels.data();
    const std::size_t n = static_cast<std::size_t>(w) * h;
    // A pixel survives only if both masks allow it. Blacked-out pixels are written again in each
    // round, so later rounds do the same work as the first.
    for (std::size_t i = 0; i < n; ++i)
      if (!(before[i] && after[i])) px[i * 3] = px[i * 3 + 1] = px[i * 3 + 2] = 0;
  });
  const double privacy = ms_per_round(rounds, [&] {
    for (const auto& a : areas) {
      // At scale 2 the first area covers rows 400 to 439, with 360 pixels from column 600 in each.
      for (auto r = static_cast<std::uint32_t>(a.y * scale); r < static_cast<std::uint32_t>((a.y + a.height) * scale); ++r)
        std::memset(work.pixels.data() + (static_cast<std::size_t>(r) * w + static_cast<std::size_t>(a.x * scale)) * 3, 0,
                    static_cast<std::size_t>(a.width * scale) * 3);
    }
  });
  // Fits the longer side to 1280 without ever enlarging: 1440 x 900 points become 1280 x 800, and
  // 2560 x 1440 become 1280 x 720.
  const double s = std::min(1280.0 / std::max(points_w, points_h), 1.0);
  const auto tw = static_cast<std::uint32_t>(std::lround(points_w * s)), th = static_cast<std::uint32_t>(std::lround(points_h * s));
  const double resize = ms_per_round(rounds, [&] { small = work.resized(tw, th); });
  // value() throws if encoding failed, which ends the benchmark instead of timing an empty result.
  const double encode = ms_per_round(rounds, [&] { png = small.to_png().value(); });
  const double base64 = ms_per_round(rounds, [&] { b64 = tovelo_common::encoding::base64_encode(std::span<const std::uint8_t>(png)); });
  // The memcpy is left out of the sum because it is only the yardstick.
  const double total = masks + apply + privacy + resize + encode + base64;
  std::printf("%u x %u pixels (%u x %u points), %zu windows, sent at %u x %u, PNG %zu bytes\n", w, h, points_w, points_h,
              list.size(), tw, th, png.size());
  const auto row = [&](const char* name, double v) { std::printf("  %-28s %9.2f ms  %7.1f x memcpy\n", name, v, v / copy); };
  row("memcpy of the frame (base)", copy);
  row("masks (before and after)", masks);
  row("black out the rest", apply);
  row("private areas", privacy);
  row("resize to <= 1280", resize);
  row("PNG", encode);
  row("Base64", base64);
  row("pipeline after capture", total);
}

}  // namespace

// The capture itself, on the X display when one is named (start Xvfb at the size to measure).
void x11_capture(int rounds) {
  // A missing display or platform skips only this part; the synthetic frames are still measured.
  if (!std::getenv("DISPLAY")) {
    std::printf("capture: no DISPLAY, not measured\n");
    return;
  }
  auto platform = x11::make_platform(x11::TargetApp{"none", {}});
  if (!platform) {
    std::printf("capture: %s\n", platform.error().c_str());
    return;
  }
  const auto display = (*platform)->display_at({0, 0});
  picture::Picture shot;
  const double grab = ms_per_round(rounds, [&] { shot = (*platform)->capture(display).value(); });
  // Copied after the capture, so the destination has the size of the real screen.
  picture::Picture copy = shot;
  const double base = ms_per_round(rounds, [&] { std::memcpy(copy.pixels.data(), shot.pixels.data(), shot.pixels.size()); });
  std::printf("X11 capture of %u x %u: %.2f ms, %.1f x memcpy (%.2f ms)\n", shot.width, shot.height, grab, grab / base, base);
}

// Scale 2 turns these point sizes into the 2880 x 1800 and 5120 x 2880 frames. The times are only
// printed; no limit affects the exit status.
int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  x11_capture(rounds);
  run(1440, 900, 2, rounds);
  run(2560, 1440, 2, rounds);
  return 0;
}
