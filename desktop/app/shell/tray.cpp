/*
 * Draws the status icon pixel by pixel, stores it as a PNG in a private folder and passes its path
 * to the shell, along with a menu whose chosen ids come back to on_menu_event. build comes first:
 * relabel and set_tone do nothing while has_tray is false. The first picture and later tones take
 * the same path through picture_folder, write_picture and tray_set_icon. build returns its errors,
 * while later updates only log theirs.
 */
#include "app/shell/tray.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/core/links/links.hpp"
#include "app/core/png/png.hpp"
#include "app/core/words/words.hpp"
#include "app/shell/main_window.hpp"
#include "common/fs/files.hpp"
#include "common/log/log.hpp"

namespace shell::tray {

namespace {

auto logger() { return tovelo_common::log::get("tovelo_desktop_lib::shell::tray"); }

struct Rgb {
  float r, g, b;
};
constexpr std::array<Rgb, 4> tone_colours{{{154, 154, 160}, {34, 160, 107}, {224, 160, 0}, {214, 69, 69}}};
constexpr Rgb glyph_colour{138, 138, 142};

struct Point {
  float x, y;
};
constexpr std::array<Point, 6> pulse{{{8, 16}, {12, 16}, {14, 11}, {17, 21}, {19, 16}, {22, 16}}};

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
float length(float x, float y) { return std::sqrt(x * x + y * y); }

// Distance from p to the segment a–b.
float segment_distance(Point p, Point a, Point b) {
  const float pax = p.x - a.x, pay = p.y - a.y;
  const float bax = b.x - a.x, bay = b.y - a.y;
  // h is how far along a–b the nearest point lies, held to 0..1 so that strokes end round. With p
  // (10, 18), a (8, 16) and b (12, 16), h = 8 / 16 = 0.5 and the distance is 2. a and b must
  // differ, or this divides by zero.
  const float h = clamp01((pax * bax + pay * bay) / (bax * bax + bay * bay));
  return length(pax - bax * h, pay - bay * h);
}

// Clamped before the cast, since converting a float outside a byte's range is undefined.
std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); }

std::string system_text(int err) { return std::strerror(err); }

}  // namespace

Picture draw_icon(std::uint8_t tone) {
  const Rgb t = tone_colours[std::min<std::uint8_t>(tone, 3)];
  Picture out{};
  for (int row = 0; row < icon_size; ++row) {
    for (int col = 0; col < icon_size; ++col) {
      const Point p{static_cast<float>(col) + 0.5f, static_cast<float>(row) + 0.5f};
      // The frame: a 3-pixel stroke along a rounded square (sides 4 to 26, radius 6).
      const float qx = std::abs(p.x - 15.0f) - 5.0f;
      const float qy = std::abs(p.y - 15.0f) - 5.0f;
      const float b = length(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f);
      // s is the signed distance from the frame's centre line, negative inside. On row 14, columns
      // 3 and 4 give 0.5 and -0.5, full cover; columns 2 and 5 give 1.5 and -1.5, half cover,
      // which adds up to 3 pixels.
      const float s = b - 6.0f;
      float g = clamp01(1.5f - std::abs(s) + 0.5f);
      // The pulse line: a 2.5-pixel stroke with round ends and joints.
      for (std::size_t i = 0; i + 1 < pulse.size(); ++i) {
        // The maximum, not a sum, so cover does not add up where segments meet.
        g = std::max(g, clamp01(1.25f - segment_distance(p, pulse[i], pulse[i + 1]) + 0.5f));
      }
      // The dot, and the glyph cleared in a ring around it.
      const float r = length(p.x - 28.5f, p.y - 28.5f);
      const float c = clamp01(0.5f - (r - 6.0f));
      // The glyph is gone up to r = 7 and whole from r = 8, while the dot has faded out by r =
      // 6.5; the gap between them stays transparent.
      const float g2 = g * (1.0f - clamp01(0.5f - (r - 7.5f)));
      const float a = g2 + c * (1.0f - g2);
      std::uint8_t* px = out.data() + (static_cast<std::size_t>(row) * icon_size + col) * 4;
      // The colours are weighted by their cover, so dividing by a gives straight alpha; the test
      // keeps a zero a out of the division.
      if (a > 0.0f) {
        px[0] = to_byte((glyph_colour.r * g2 + t.r * c * (1.0f - g2)) / a);
        px[1] = to_byte((glyph_colour.g * g2 + t.g * c * (1.0f - g2)) / a);
        px[2] = to_byte((glyph_colour.b * g2 + t.b * c * (1.0f - g2)) / a);
      }
      px[3] = to_byte(a * 255.0f);
    }
  }
  return out;
}

Menu menu_items() {
  const auto& w = core::words::now();
  Menu m;
  // These ids must match those in on_menu_event, except quit, which the shell carries out itself.
  m.items = {
      {"open", std::string(w[core::words::OPEN_APP])},
      {"quick", std::string(w[core::words::QUICK_BAR]) + "  ⌥ Space"},
      {"", ""},
      {"contact", core::words::fill(w[core::words::CONTACT_US], {support_address})},
      {"", ""},
      {std::string(quit_item_id), std::string(w[core::words::QUIT_APP])},
  };
  return m;
}

void on_menu_event(Shell& app, std::string_view id, const ShowQuick& show_quick) {
  if (id == "open") {
    show_main(app);
  } else if (id == "quick") {
    if (show_quick) show_quick(app);
  } else if (id == "contact") {
    if (auto opened = core::links::open("mailto:" + std::string(support_address)); !opened) {
      logger()->warn("could not start an email to the support address: {}", opened.error());
    }
  }
}

std::expected<std::filesystem::path, std::string> picture_folder(Shell& app) {
  std::filesystem::path base;
  // Only an absolute path counts: an unset, empty or relative value falls back to the data folder.
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run == '/') {
    base = std::filesystem::path(run) / app_id;
  } else {
    auto data = app.data_dir();
    if (!data) return std::unexpected(data.error());
    base = *data;
  }
  std::error_code ec;
  std::filesystem::create_directories(base, ec);
  if (ec) return std::unexpected(ec.message());
  const std::filesystem::path folder = base / "tray";
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(system_text(errno));
  // Only a real folder of ours, closed to everyone else, holds the pictures.
  struct stat st {};
  // lstat looks at the entry itself, so a link named tray fails the folder test even when it
  // points to a folder.
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(system_text(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return std::unexpected(folder.string() + " is not a private folder of this user");
  }
  // A folder from an earlier run may have other permission bits, such as 0755, and the umask can
  // take bits from a new one.
  if ((st.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return std::unexpected(system_text(errno));
  return folder;
}

std::expected<std::filesystem::path, std::string> write_picture(const std::filesystem::path& folder,
                                                                std::uint8_t tone) {
  const Picture picture = draw_icon(tone);
  auto file = core::png::encode_rgba(picture, icon_size, icon_size);
  if (!file) return std::unexpected(file.error());
  // One file per tone: the indicator reloads a picture only when its path changes.
  const auto path = folder / ("tone-" + std::to_string(std::min<std::uint8_t>(tone, 3)) + ".png");
  if (auto written = tovelo_common::fs::write_file_atomic(path, *file); !written) {
    return std::unexpected(written.error());
  }
  return path;
}

Status build(Shell& app, ShowQuick show_quick) {
  // The menu handler keeps this pointer, so app must outlive the handler.
  Shell* shell = &app;
  if (auto built = app.tray_build(menu_items(), [shell, show_quick = std::move(show_quick)](
                                                    std::string_view id) { on_menu_event(*shell, id, show_quick); });
      !built) {
    return built;
  }
  auto folder = picture_folder(app);
  if (!folder) return std::unexpected(folder.error());
  auto picture = write_picture(*folder, 0);
  if (!picture) return std::unexpected(picture.error());
  return app.tray_set_icon(*picture, tooltip);
}

void relabel(Shell& app) {
  if (!app.has_tray()) return;
  const Menu menu = menu_items();
  if (auto set = app.tray_set_menu(menu); !set) {
    logger()->warn("could not change the menu-bar menu's language: {}", set.error());
  }
}

void set_tone(Shell& app, std::uint8_t tone) {
  if (!app.has_tray()) return;
  auto folder = picture_folder(app);
  // The first error is carried on to the single log line below, and tray_set_icon is called only
  // when a picture was written.
  auto picture = folder ? write_picture(*folder, tone) : std::unexpected(folder.error());
  Status set = picture ? app.tray_set_icon(*picture, tooltip) : std::unexpected(picture.error());
  if (!set) logger()->warn("could not update the menu-bar icon: {}", set.error());
}

}  // namespace shell::tray
