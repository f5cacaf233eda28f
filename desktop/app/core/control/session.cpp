#include "app/core/control/session.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace core::control {

namespace {

using namespace std::chrono_literals;
using tc::geometry::Rect;
using tc::geometry::Window;
using tc::session::InputEvent;
using tc::session::Point;
namespace ev = tc::session;

constexpr auto settle = 350ms;
constexpr auto press = 40ms;
constexpr auto between_clicks = 90ms;
constexpr auto drag_step = 15ms;
constexpr auto per_character = 12ms;
constexpr auto black_retry = 400ms;
constexpr int max_captures = 6;
constexpr double max_side = 1280;

std::unexpected<StepError> refused(std::string m) { return std::unexpected(StepError{StepError::Kind::refused, std::move(m)}); }
std::unexpected<StepError> failed(std::string m) { return std::unexpected(StepError{StepError::Kind::failed, std::move(m)}); }
StepOutcome ok() { return TextAnswer{"OK"}; }

std::int64_t round_away(double v) { return static_cast<std::int64_t>(std::round(v)); }

// The largest window of the list that passes `keep` (the later one between equal areas).
const Window* largest(const std::vector<Window>& windows, auto keep) {
  const Window* best = nullptr;
  for (const auto& w : windows)
    if (keep(w) && (!best || w.bounds.area() >= best->bounds.area())) best = &w;
  return best;
}

std::expected<Point, StepError> pixel_to_screen(const ControlSession& s, const tc::action::PixelPoint& p) {
  if (!s.last) return refused("Take a screenshot first.");
  const LastShot& l = *s.last;
  if (p.x < 0 || p.y < 0 || p.x >= l.width || p.y >= l.height)
    return refused(fmt::format("{}, {} is outside the screenshot ({} by {}).", p.x, p.y, l.width, l.height));
  return Point{(p.x + 0.5) * l.display.width / l.width + l.display.x,
               (p.y + 0.5) * l.display.height / l.height + l.display.y};
}

std::expected<Point, StepError> target_point(const ControlSession& s, const std::optional<tc::action::PixelPoint>& c) {
  if (c) return pixel_to_screen(s, *c);
  if (!s.last) return refused("Take a screenshot first.");
  if (s.pointer) return *s.pointer;
  return refused("Say where, with a coordinate of the screenshot.");
}

std::expected<void, StepError> spot_check(ControlSession& s, Point p) {
  auto windows = s.platform->windows();
  if (!windows) return failed(windows.error());
  for (const auto& w : *windows) {
    if (!(w.alpha > 0) || !w.bounds.contains(p.x, p.y)) continue;
    if (w.controlled) return {};
    break;
  }
  return refused(fmt::format(
      "That spot is not in {}: Tovelo clicks only inside {}. Take a screenshot to see where things are now.",
      s.app_name, s.app_name));
}

void move_pointer(ControlSession& s, Point p) {
  s.platform->show_pointer(p);
  s.pointer = p;
  s.platform->pause(settle);
}

std::expected<void, StepError> post(ControlSession& s, const InputEvent& e) {
  if (auto r = s.platform->post(e); !r) return failed(r.error());
  return {};
}

// Runs `between` with the user's cursor saved before and put back after, even when it failed.
StepOutcome with_cursor_put_back(ControlSession& s, auto between) {
  auto saved = s.platform->cursor();
  if (!saved) return failed(saved.error());
  std::expected<void, StepError> inner = between();
  if (auto back = post(s, ev::MoveTo{*saved}); !back) return std::unexpected(back.error());
  if (!inner) return std::unexpected(inner.error());
  return ok();
}

std::expected<void, StepError> focus_check(ControlSession& s) {
  switch (s.platform->focus()) {
    case ev::Focus::InApp: return {};
    case ev::Focus::Secure:
      return refused("Typing now would go into a password field: only the user types there. Stop, and tell the user "
                     "what to do.");
    case ev::Focus::Elsewhere: break;
  }
  return refused(fmt::format("The keyboard is not in {}: click a field in {} first.", s.app_name, s.app_name));
}

// One masked capture, retried while it comes back all black (the sixth is used as it is).
std::expected<MaskedCapture, StepError> fresh_capture(ControlSession& s) {
  for (int n = 1;; ++n) {
    auto c = masked_capture(s);
    if (!c) return c;
    if (!c->picture.all_zero() || n >= max_captures) return c;
    s.platform->pause(black_retry);
  }
}

std::vector<std::size_t> utf8_boundaries(std::string_view s) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(i);
  starts.push_back(s.size());
  return starts;
}

StepOutcome encode(const tc::picture::Picture& p) {
  auto png = p.to_png();
  if (!png) return failed(png.error());
  return ImageAnswer{std::move(*png), p.width, p.height};
}

StepOutcome zoom(ControlSession& s, const tc::action::Zoom& z) {
  if (!s.last) return refused("Take a screenshot first.");
  const LastShot last = *s.last;
  const auto in = [](std::int64_t v, std::uint32_t max) { return v >= 0 && v <= max; };
  if (!in(z.left, last.width) || !in(z.right, last.width) || !in(z.top, last.height) || !in(z.bottom, last.height))
    return refused(fmt::format("region must be inside the screenshot ({} by {}).", last.width, last.height));
  auto c = fresh_capture(s);
  if (!c) return std::unexpected(c.error());
  if (c->display != last.display) return refused(fmt::format("{} moved to another display: take a screenshot first.", s.app_name));
  const double fx = static_cast<double>(c->picture.width) / last.width;
  const double fy = static_cast<double>(c->picture.height) / last.height;
  const auto x0 = static_cast<std::int64_t>(std::floor(fx * z.left));
  const auto y0 = static_cast<std::int64_t>(std::floor(fy * z.top));
  const auto cw = std::max<std::int64_t>(std::max<std::int64_t>(static_cast<std::int64_t>(std::ceil(fx * z.right)) - x0, 0), 1);
  const auto ch = std::max<std::int64_t>(std::max<std::int64_t>(static_cast<std::int64_t>(std::ceil(fy * z.bottom)) - y0, 0), 1);
  const auto crop = c->picture.crop(static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0),
                                    static_cast<std::uint32_t>(cw), static_cast<std::uint32_t>(ch));
  if (crop.width == 0 || crop.height == 0) return failed("the zoomed region holds no pixels");
  const double factor = std::min(static_cast<double>(last.width) / crop.width, static_cast<double>(last.height) / crop.height);
  const auto ow = static_cast<std::uint32_t>(std::max<std::int64_t>(round_away(crop.width * factor), 1));
  const auto oh = static_cast<std::uint32_t>(std::max<std::int64_t>(round_away(crop.height * factor), 1));
  return encode(crop.resized(ow, oh));
}

StepOutcome click(ControlSession& s, const tc::action::Click& c) {
  auto p = target_point(s, c.coordinate);
  if (!p) return std::unexpected(p.error());
  if (auto spot = spot_check(s, *p); !spot) return std::unexpected(spot.error());
  move_pointer(s, *p);
  auto r = with_cursor_put_back(s, [&]() -> std::expected<void, StepError> {
    if (auto e = post(s, ev::MoveTo{*p}); !e) return e;
    s.platform->pause(press);
    for (std::uint8_t i = 1; i <= c.clicks; ++i) {
      if (auto e = post(s, ev::ButtonDown{*p, c.button, i, c.modifiers}); !e) return e;
      s.platform->pause(press);
      if (auto e = post(s, ev::ButtonUp{*p, c.button, i, c.modifiers}); !e) return e;
      if (i < c.clicks) s.platform->pause(between_clicks);
    }
    return {};
  });
  if (!r) return r;
  s.platform->pause(settle);
  return ok();
}

StepOutcome drag(ControlSession& s, const tc::action::Drag& d) {
  auto start = pixel_to_screen(s, d.start);
  if (!start) return std::unexpected(start.error());
  auto end = pixel_to_screen(s, d.end);
  if (!end) return std::unexpected(end.error());
  if (auto spot = spot_check(s, *start); !spot) return std::unexpected(spot.error());
  if (auto spot = spot_check(s, *end); !spot) return std::unexpected(spot.error());
  move_pointer(s, *start);
  auto saved = s.platform->cursor();
  if (!saved) return failed(saved.error());
  std::expected<void, StepError> dragged = [&]() -> std::expected<void, StepError> {
    if (auto e = post(s, ev::MoveTo{*start}); !e) return e;
    s.platform->pause(press);
    if (auto e = post(s, ev::ButtonDown{*start, ev::MouseButton::Left, 1, {}}); !e) return e;
    std::expected<void, StepError> first;
    for (int k = 1; k <= 12; ++k) {
      s.platform->pause(drag_step);
      const Point at{start->x + (end->x - start->x) * k / 12, start->y + (end->y - start->y) * k / 12};
      if (auto e = post(s, ev::DragTo{at}); !e) {
        first = e;
        break;
      }
    }
    auto up = post(s, ev::ButtonUp{*end, ev::MouseButton::Left, 1, {}});
    if (!first) return first;
    return up;
  }();
  if (auto back = post(s, ev::MoveTo{*saved}); !back) return std::unexpected(back.error());
  s.platform->show_pointer(*end);
  s.pointer = *end;
  if (!dragged) return std::unexpected(dragged.error());
  s.platform->pause(settle);
  return ok();
}

StepOutcome mouse_move(ControlSession& s, const tc::action::MouseMove& m) {
  auto p = pixel_to_screen(s, m.coordinate);
  if (!p) return std::unexpected(p.error());
  if (auto spot = spot_check(s, *p); !spot) return std::unexpected(spot.error());
  if (s.held)
    if (auto e = post(s, ev::DragTo{*p}); !e) return std::unexpected(e.error());
  s.platform->show_pointer(*p);
  s.pointer = *p;
  s.platform->pause(settle);
  return ok();
}

StepOutcome mouse_down(ControlSession& s) {
  if (s.held) return refused("The mouse button is already down: use left_mouse_up.");
  if (!s.pointer) return refused("Move Tovelo's pointer first, with mouse_move.");
  const Point p = *s.pointer;
  if (auto spot = spot_check(s, p); !spot) return std::unexpected(spot.error());
  auto saved = s.platform->cursor();
  if (!saved) return failed(saved.error());
  if (auto e = post(s, ev::MoveTo{p}); !e) return std::unexpected(e.error());
  s.held = *saved;
  s.platform->pause(press);
  if (auto e = post(s, ev::ButtonDown{p, ev::MouseButton::Left, 1, {}}); !e) return std::unexpected(e.error());
  return ok();
}

StepOutcome mouse_up(ControlSession& s) {
  if (!s.held) return refused("The mouse button is not down.");
  const Point back = *s.held;
  s.held.reset();
  auto at = s.platform->cursor();
  if (!at) return failed(at.error());
  if (auto e = post(s, ev::ButtonUp{*at, ev::MouseButton::Left, 1, {}}); !e) return std::unexpected(e.error());
  if (auto e = post(s, ev::MoveTo{back}); !e) return std::unexpected(e.error());
  s.platform->pause(settle);
  return ok();
}

StepOutcome cursor_position(const ControlSession& s) {
  if (!s.last) return refused("Take a screenshot first.");
  const LastShot& l = *s.last;
  if (!s.pointer || !l.display.contains(s.pointer->x, s.pointer->y))
    return TextAnswer{"Tovelo's pointer is not on the screenshot yet."};
  const auto x = static_cast<std::int64_t>(std::floor((s.pointer->x - l.display.x) * l.width / l.display.width));
  const auto y = static_cast<std::int64_t>(std::floor((s.pointer->y - l.display.y) * l.height / l.display.height));
  return TextAnswer{fmt::format("[{}, {}]", x, y)};
}

StepOutcome scroll(ControlSession& s, const tc::action::ScrollAction& a) {
  auto p = target_point(s, a.coordinate);
  if (!p) return std::unexpected(p.error());
  if (auto spot = spot_check(s, *p); !spot) return std::unexpected(spot.error());
  move_pointer(s, *p);
  const auto n = static_cast<std::int32_t>(a.amount);
  ev::Scroll wheel;
  switch (a.direction) {
    case tc::action::ScrollDirection::up: wheel.vertical = n; break;
    case tc::action::ScrollDirection::down: wheel.vertical = -n; break;
    case tc::action::ScrollDirection::left: wheel.horizontal = n; break;
    case tc::action::ScrollDirection::right: wheel.horizontal = -n; break;
  }
  auto r = with_cursor_put_back(s, [&]() -> std::expected<void, StepError> {
    if (auto e = post(s, ev::MoveTo{*p}); !e) return e;
    s.platform->pause(press);
    return post(s, wheel);
  });
  if (!r) return r;
  s.platform->pause(settle);
  return ok();
}

StepOutcome type(ControlSession& s, const tc::action::Type& t) {
  const auto starts = utf8_boundaries(t.text);
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
    if (auto f = focus_check(s); !f) return std::unexpected(f.error());
    if (auto e = post(s, ev::Text{t.text.substr(starts[i], starts[i + 1] - starts[i])}); !e)
      return std::unexpected(e.error());
    s.platform->pause(per_character);
  }
  s.platform->pause(settle);
  return ok();
}

StepOutcome key(ControlSession& s, const tc::action::KeyPress& k) {
  const std::uint16_t code = k.combo.key.code();
  for (std::uint32_t i = 0; i < k.repeat; ++i) {
    if (auto f = focus_check(s); !f) return std::unexpected(f.error());
    if (auto e = post(s, ev::Key{code, true, k.combo.modifiers}); !e) return std::unexpected(e.error());
    s.platform->pause(press);
    if (auto e = post(s, ev::Key{code, false, k.combo.modifiers}); !e) return std::unexpected(e.error());
    s.platform->pause(press);
  }
  s.platform->pause(settle);
  return ok();
}

}  // namespace

std::expected<MaskedCapture, StepError> masked_capture(ControlSession& s) {
  auto before = s.platform->windows();
  if (!before) return failed(before.error());
  const Window* ref = largest(*before, [](const Window& w) { return w.controlled && w.alpha > 0; });
  if (!ref) return refused(fmt::format("{} is not open on the screen. Stop, and say so with finish.", s.app_name));
  const Rect display =
      s.platform->display_at(Point{ref->bounds.x + ref->bounds.width * 0.5, ref->bounds.y + ref->bounds.height * 0.5});
  if (!(display.width > 0) || !(display.height > 0)) return failed("the display has no size");
  auto shot = s.platform->capture(display);
  if (!shot) return failed(shot.error());
  tc::picture::Picture picture = std::move(*shot);
  const std::size_t n = static_cast<std::size_t>(picture.width) * picture.height;
  // A picture that does not hold its own size cannot be masked: nothing of it leaves.
  if (picture.pixels.size() != n * 3) return failed("the capture does not hold the pixels of its size");
  auto after = s.platform->windows();
  if (!after) return failed(after.error());
  const auto mask_before = tc::geometry::allowed_pixels(*before, display, picture.width, picture.height);
  const auto mask_after = tc::geometry::allowed_pixels(*after, display, picture.width, picture.height);
  const std::size_t shown = std::min(mask_before.size(), mask_after.size());
  std::uint8_t* px = picture.pixels.data();
  for (std::size_t i = 0; i < n; ++i) {
    if (i < shown && mask_before[i] && mask_after[i]) continue;
    px[i * 3] = px[i * 3 + 1] = px[i * 3 + 2] = 0;
  }
  if (!s.names.empty()) {
    auto areas = s.platform->private_areas(*after, s.names);
    if (!areas) return failed(areas.error());
    const double sx = picture.width / display.width;
    const double sy = picture.height / display.height;
    const auto bound = [](double v, std::uint32_t limit) -> std::uint32_t {
      if (!(v > 0)) return 0;
      return v >= limit ? limit : static_cast<std::uint32_t>(v);
    };
    for (const Rect& a : *areas) {
      const auto r0 = bound(std::floor((a.y - display.y) * sy), picture.height);
      const auto r1 = bound(std::ceil((a.y + a.height - display.y) * sy), picture.height);
      const auto c0 = bound(std::floor((a.x - display.x) * sx), picture.width);
      const auto c1 = bound(std::ceil((a.x + a.width - display.x) * sx), picture.width);
      for (auto r = r0; r < r1; ++r)
        if (c0 < c1)
          std::fill_n(px + (static_cast<std::size_t>(r) * picture.width + c0) * 3, static_cast<std::size_t>(c1 - c0) * 3, 0);
    }
  }
  const double scale = std::min(max_side / std::max(display.width, display.height), 1.0);
  MaskedCapture out;
  out.display = display;
  out.width = static_cast<std::uint32_t>(std::max<std::int64_t>(round_away(display.width * scale), 1));
  out.height = static_cast<std::uint32_t>(std::max<std::int64_t>(round_away(display.height * scale), 1));
  out.picture = std::move(picture);
  return out;
}

StepOutcome screenshot(ControlSession& s) {
  auto c = fresh_capture(s);
  if (!c) return std::unexpected(c.error());
  const auto small = c->picture.resized(c->width, c->height);
  s.last = LastShot{c->display, c->width, c->height};
  return encode(small);
}

StepOutcome perform(ControlSession& s, const tc::action::Action& action) {
  namespace a = tc::action;
  return std::visit(
      [&](const auto& v) -> StepOutcome {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, a::Screenshot>) return screenshot(s);
        else if constexpr (std::is_same_v<T, a::Zoom>) return zoom(s, v);
        else if constexpr (std::is_same_v<T, a::Click>) return click(s, v);
        else if constexpr (std::is_same_v<T, a::Drag>) return drag(s, v);
        else if constexpr (std::is_same_v<T, a::MouseMove>) return mouse_move(s, v);
        else if constexpr (std::is_same_v<T, a::LeftMouseDown>) return mouse_down(s);
        else if constexpr (std::is_same_v<T, a::LeftMouseUp>) return mouse_up(s);
        else if constexpr (std::is_same_v<T, a::CursorPosition>) return cursor_position(s);
        else if constexpr (std::is_same_v<T, a::ScrollAction>) return scroll(s, v);
        else if constexpr (std::is_same_v<T, a::Type>) return type(s, v);
        else if constexpr (std::is_same_v<T, a::KeyPress>) return key(s, v);
        else {
          s.platform->pause(std::chrono::milliseconds(round_away(v.seconds * 1000)));
          return TextAnswer{"OK"};
        }
      },
      action.value);
}

void release_held(ControlSession& s) {
  if (!s.held) return;
  const Point back = *s.held;
  s.held.reset();
  if (auto at = s.platform->cursor())
    (void)s.platform->post(ev::ButtonUp{*at, ev::MouseButton::Left, 1, {}});
  (void)s.platform->post(ev::MoveTo{back});
}

}  // namespace core::control
