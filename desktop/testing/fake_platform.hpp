/*
 * Simulates a screen, its input and the system's answers in memory, so control sessions can be
 * tested without a real display or real waiting. FakeControlHost opens FakePlatform objects over a
 * shared FakeWorld, and a FakeSystem given the same world sees the same clock and settings. A test
 * sets up the scene and failures in the world's fields and reads the recorded events and counters
 * afterwards. The platform objects lock the world's mutex themselves, so a test must not hold it
 * while calling them.
 */
#pragma once
// A stand-in for the screen-control platform: a scene of displays and windows that captures are
// rendered from, every posted event recorded with a virtual time stamp, a virtual clock that
// pauses and sleeps advance, and failure injection per operation. One world is shared by the
// platform objects, the system seam and the host, and may be read from the test's thread.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "control/session/platform.hpp"

namespace tovelo_testing {

namespace tcs = tovelo_control::session;

// windows() reports `window` alone; the colour shows up in captures, where it tells a test which
// window a pixel came from.
struct FakeWindow {
  tovelo_control::geometry::Window window;
  std::uint8_t red = 0, green = 0, blue = 0;  // the colour it is drawn in
};

// An on-screen text of the controlled app, for the private-name search.
struct FakeElement {
  tcs::Rect frame;
  std::string text;
};

struct FakeWorld {
  std::mutex mutex;
  // The first display is the main one.
  std::vector<tcs::Rect> displays{{0, 0, 1440, 900}};
  // At 2.0 the 1440 x 900 display is captured as 2880 x 1800 pixels.
  double pixels_per_point = 1.0;
  std::vector<FakeWindow> windows;  // front-most first
  std::vector<FakeElement> elements;
  tcs::Focus focus = tcs::Focus::InApp;
  tcs::Point cursor{700, 450};

  // Virtual time: pauses and sleeps move it on.
  std::chrono::milliseconds clock{0};
  struct Posted {
    std::chrono::milliseconds at;
    tcs::InputEvent event;
  };
  std::vector<Posted> events;
  std::vector<tcs::Point> pointer_art;
  std::vector<std::chrono::milliseconds> pauses;

  // An operation named here fails with the text ("windows", "capture", "post", "cursor",
  // "private_areas", "open"); one named in `throws` throws instead.
  std::map<std::string, std::string> fail;
  // The key alone counts, so erase the entry to stop the throwing.
  std::map<std::string, bool> throws;
  // A post fails once this many more events were posted (-1: never).
  int posts_before_failure = -1;
  int black_captures = 0;  // the next captures come back all black
  int captures = 0;

  // The system seam.
  std::deque<tcs::System::Permissions> permissions{{true, true}};  // the last one stays
  int permission_checks = 0;
  bool watch_works = true;
  bool watch_armed = false;
  bool user_took_over = false;
  int watch_starts = 0;
  int watch_disarms = 0;
  std::vector<std::pair<tcs::Rect, std::string>> presence_begins;
  int presence_ends = 0;
  tovelo_control::privacy::PrivateNames own{{"Jane", "Doe", "jane"}, "Jane Doe"};
  std::vector<std::optional<std::string>> opened_pages;
  std::optional<tovelo_control::privacy::PrivateNames> asked_names;  // the last private-area search

  // Called with the mutex held, as is failure(), since neither locks. It runs before failure(), so
  // an operation named in both maps throws. "cursor" and "open" do not come through here and can
  // fail but not throw.
  void check(const std::string& op) {
    if (throws.count(op)) throw std::runtime_error("the fake " + op + " broke");
  }
  std::optional<std::string> failure(const std::string& op) {
    auto it = fail.find(op);
    if (it == fail.end()) return std::nullopt;
    return it->second;
  }
};

class FakePlatform final : public tcs::Platform {
 public:
  explicit FakePlatform(std::shared_ptr<FakeWorld> world) : w_(std::move(world)) {}

  tcs::Rect display_at(tcs::Point p) override {
    std::lock_guard lock(w_->mutex);
    for (const auto& d : w_->displays)
      if (d.contains(p.x, p.y)) return d;
    // A point on no display gets the main one. This needs at least one display in the list, as
    // front() on an empty vector is undefined.
    return w_->displays.front();
  }
  void show_pointer(tcs::Point p) override {
    std::lock_guard lock(w_->mutex);
    w_->pointer_art.push_back(p);
  }
  tcs::Result<std::vector<tcs::Rect>> private_areas(const std::vector<tcs::Window>& windows,
                                                     const tovelo_control::privacy::PrivateNames& names) override {
    std::lock_guard lock(w_->mutex);
    w_->check("private_areas");
    if (auto f = w_->failure("private_areas")) return std::unexpected(*f);
    // Noted before the window check, so a test sees the names even when the search finds nothing.
    // An injected failure leaves the earlier value.
    w_->asked_names = names;
    std::vector<tcs::Rect> out;
    bool any = false;
    for (const auto& win : windows) any = any || win.controlled;
    // The elements belong to the controlled app, so without a controlled window in the list there
    // is nothing to report.
    if (!any) return out;
    for (const auto& e : w_->elements)
      if (names.find(e.text) > 0) out.push_back(e.frame);
    return out;
  }
  tcs::VoidResult post(const tcs::InputEvent& event) override {
    std::lock_guard lock(w_->mutex);
    w_->check("post");
    if (auto f = w_->failure("post")) return std::unexpected(*f);
    // The count stays at 0 once it gets there: with 2, two posts succeed and every later one fails
    // until the test resets it. A negative value skips both tests.
    if (w_->posts_before_failure == 0) return std::unexpected(std::string("the fake made no event"));
    if (w_->posts_before_failure > 0) --w_->posts_before_failure;
    // Posting takes no virtual time, so events without a pause or sleep between them share a time
    // stamp.
    w_->events.push_back({w_->clock, event});
    // Moves and drags carry the cursor along, so cursor() agrees with the events posted; other
    // events leave it in place.
    if (const auto* m = std::get_if<tcs::MoveTo>(&event)) w_->cursor = m->at;
    if (const auto* d = std::get_if<tcs::DragTo>(&event)) w_->cursor = d->at;
    return {};
  }
  tcs::Focus focus() override {
    std::lock_guard lock(w_->mutex);
    return w_->focus;
  }
  void pause(std::chrono::milliseconds d) override {
    std::lock_guard lock(w_->mutex);
    w_->clock += d;
    w_->pauses.push_back(d);
  }
  tcs::Result<tcs::Point> cursor() override {
    std::lock_guard lock(w_->mutex);
    if (auto f = w_->failure("cursor")) return std::unexpected(*f);
    return w_->cursor;
  }
  tcs::Result<tovelo_control::picture::Picture> capture(const tcs::Rect& display) override {
    std::lock_guard lock(w_->mutex);
    w_->check("capture");
    if (auto f = w_->failure("capture")) return std::unexpected(*f);
    // Counts black captures and those of an unknown display as well, but not injected failures.
    ++w_->captures;
    bool known = false;
    // The rectangle must equal a current display exactly, so a test can change the displays after
    // display_at to provoke this failure.
    for (const auto& d : w_->displays) known = known || d == display;
    if (!known) return std::unexpected(std::string("the display is gone"));
    const double s = w_->pixels_per_point;
    // Sizes are cut to whole pixels: 101 points at 1.5 give 151.
    auto pic = tovelo_control::picture::Picture::black(static_cast<std::uint32_t>(display.width * s),
                                                       static_cast<std::uint32_t>(display.height * s));
    if (w_->black_captures > 0) {
      // The black picture is returned as a success, so it is up to the caller to notice it.
      --w_->black_captures;
      return pic;
    }
    // The desktop behind everything is grey; windows are painted back to front.
    for (std::size_t i = 0; i < pic.pixels.size(); ++i) pic.pixels[i] = 90;
    for (auto it = w_->windows.rbegin(); it != w_->windows.rend(); ++it) {
      const auto& b = it->window.bounds;
      // The negated form also skips a NaN alpha. Any alpha above 0 paints the window fully opaque.
      if (!(it->window.alpha > 0)) continue;
      for (std::uint32_t y = 0; y < pic.height; ++y) {
        for (std::uint32_t x = 0; x < pic.width; ++x) {
          // Tests the pixel's centre in screen points: at scale 2 on a display starting at x 1440,
          // pixel 0 lies at 1440.25.
          const double px = display.x + (x + 0.5) / s, py = display.y + (y + 0.5) / s;
          if (!b.contains(px, py)) continue;
          // Three bytes per pixel and no padding between rows: at width 1440, the pixel at x 2, y
          // 1 starts at byte (1440 + 2) * 3 = 4326. The cast keeps the product out of 32-bit
          // arithmetic.
          std::uint8_t* p = pic.pixels.data() + (static_cast<std::size_t>(y) * pic.width + x) * 3;
          p[0] = it->red;
          p[1] = it->green;
          p[2] = it->blue;
        }
      }
    }
    return pic;
  }
  tcs::Result<std::vector<tcs::Window>> windows() override {
    std::lock_guard lock(w_->mutex);
    w_->check("windows");
    if (auto f = w_->failure("windows")) return std::unexpected(*f);
    std::vector<tcs::Window> out;
    // Keeps the front-most first order and includes fully transparent windows, which capture
    // leaves out.
    for (const auto& fw : w_->windows) out.push_back(fw.window);
    return out;
  }

 private:
  std::shared_ptr<FakeWorld> w_;
};

class FakeSystem final : public tcs::System {
 public:
  explicit FakeSystem(std::shared_ptr<FakeWorld> world) : w_(std::move(world)) {}
  Permissions permissions() override {
    std::lock_guard lock(w_->mutex);
    ++w_->permission_checks;
    const Permissions p = w_->permissions.front();
    // Each check uses up one entry until a single one is left, so a list of denied then granted
    // answers denied once and granted from then on. The list must not be emptied, since front()
    // needs an entry.
    if (w_->permissions.size() > 1) w_->permissions.pop_front();
    return p;
  }
  bool watch_start() override {
    std::lock_guard lock(w_->mutex);
    // Counted even when the start fails; a failed start leaves the armed and take-over flags
    // untouched.
    ++w_->watch_starts;
    if (!w_->watch_works) return false;
    w_->watch_armed = true;
    // Clears an earlier take-over, so a test has to set the flag after the watch has started.
    w_->user_took_over = false;
    return true;
  }
  void watch_disarm() override {
    std::lock_guard lock(w_->mutex);
    // Counts every call, armed or not. The take-over flag stays set, so took_over() still reports
    // it after disarming.
    ++w_->watch_disarms;
    w_->watch_armed = false;
  }
  bool took_over() override {
    std::lock_guard lock(w_->mutex);
    return w_->user_took_over;
  }
  void presence_begin(const tcs::Rect& bounds, const std::string& label) override {
    std::lock_guard lock(w_->mutex);
    w_->presence_begins.emplace_back(bounds, label);
  }
  void presence_end() override {
    std::lock_guard lock(w_->mutex);
    ++w_->presence_ends;
  }
  tovelo_control::privacy::PrivateNames own_names() override {
    std::lock_guard lock(w_->mutex);
    return w_->own;
  }
  std::chrono::steady_clock::time_point now() override {
    std::lock_guard lock(w_->mutex);
    // Counts from the clock's epoch, so compare it with other values from here and not with the
    // real steady clock.
    return std::chrono::steady_clock::time_point(w_->clock);
  }
  void sleep(std::chrono::milliseconds d) override {
    std::lock_guard lock(w_->mutex);
    // Moves the same clock as FakePlatform::pause, but leaves no entry in pauses.
    w_->clock += d;
  }

 private:
  std::shared_ptr<FakeWorld> w_;
};

class FakeControlHost final : public tcs::Host {
 public:
  explicit FakeControlHost(std::shared_ptr<FakeWorld> world) : w_(std::move(world)) {}
  tcs::Result<std::unique_ptr<tcs::Platform>> open(const std::optional<std::string>& page) override {
    {
      std::lock_guard lock(w_->mutex);
      // Noted before the failure check, so failed opens are listed too.
      w_->opened_pages.push_back(page);
      if (auto f = w_->failure("open")) return std::unexpected(*f);
    }
    // A fresh object over the same world: a second open sees the cursor, events and clock the
    // first one left.
    return std::make_unique<FakePlatform>(w_);
  }

 private:
  std::shared_ptr<FakeWorld> w_;
};

}  // namespace tovelo_testing
