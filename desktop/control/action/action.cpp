/*
 * Turns an action name and its JSON input into a typed Action, or into a message that says why it
 * was refused. Action::parse chooses the branch by name and leaves the checking of fields to the
 * small readers above it. Those readers keep two cases apart: an absent field is an empty optional
 * or a fallback, while a malformed one is an error that travels up unchanged. No state is kept
 * between calls, and coordinates are checked for shape only, not against a screen size.
 */
#include "control/action/action.hpp"

#include <cmath>
#include <limits>

namespace tovelo_control::action {

namespace {

using Value = tovelo_common::json::Value;
template <class T>
using Parsed = std::expected<T, std::string>;

// Both parts are copied into one string because a string_view cannot be joined to a literal with
// +.
std::string fail_text(std::string_view a, std::string_view b = {}) { return std::string(a) + std::string(b); }

// An absent key, a null value and a non-object input all count as absent.
const Value* arg(const Value& input, std::string_view key) {
  if (!input.is_object()) return nullptr;
  const auto it = input.find(std::string(key));
  if (it == input.end() || it->is_null()) return nullptr;
  // The pointer refers into input, so it may be used only while input is alive and unchanged.
  return &*it;
}

// Infinity and NaN count as no number, like a value of another type. Later range checks depend on
// this: NaN would slip through a test such as d < 1 || d > max, because both comparisons are
// false.
std::optional<double> finite_number(const Value& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// Rounded to the nearest integer, halves away from zero; saturated at the ends of the range.
std::int64_t rounded(double d) {
  const double r = std::round(d);
  // The constant is 2^63, one more than the largest int64, which a double cannot hold exactly.
  // Casting a value outside the range is undefined, so both ends are caught before the cast.
  if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// Has three outcomes: an empty optional for an absent key, a point, or an error for anything else.
// [10.5, 20.4] gives (11, 20); negative values are accepted.
Parsed<std::optional<PixelPoint>> read_point(const Value& input, std::string_view key) {
  const Value* v = arg(input, key);
  if (!v) return std::optional<PixelPoint>{};
  if (v->is_array() && v->size() == 2) {
    const auto x = finite_number((*v)[0]);
    const auto y = finite_number((*v)[1]);
    if (x && y) return std::optional<PixelPoint>{PixelPoint{rounded(*x), rounded(*y)}};
  }
  return std::unexpected(std::string(key) + " must be [x, y], pixels of the screenshot.");
}

// Turns the empty optional of read_point into an error, so callers get a plain point.
Parsed<PixelPoint> required_point(const Value& input, std::string_view key) {
  auto p = read_point(input, key);
  if (!p) return std::unexpected(p.error());
  if (!*p) return std::unexpected(std::string(key) + " is needed.");
  return **p;
}

// The fallback stands in only for an absent key; a value of the wrong type or out of range is an
// error even when there is a fallback.
Parsed<std::uint32_t> read_bounded(const Value& input, std::string_view key, std::uint32_t max,
                                   std::optional<std::uint32_t> fallback) {
  const Value* v = arg(input, key);
  if (!v) {
    if (fallback) return *fallback;
    return std::unexpected(std::string(key) + " is needed.");
  }
  const auto d = finite_number(*v);
  if (!d) return std::unexpected(std::string(key) + " must be a number.");
  // The range is tested before rounding, so with a max of 15, 15.4 is refused although it would
  // round to 15, and 2.5 becomes 3. Rounding a value within 1 to max cannot leave that range,
  // which keeps the cast valid.
  if (*d < 1 || *d > max) return std::unexpected(std::string(key) + " must be 1 to " + std::to_string(max) + ".");
  return static_cast<std::uint32_t>(std::round(*d));
}

// An empty string counts as present here; each caller decides what it means.
Parsed<std::optional<std::string>> read_text(const Value& input, std::string_view key) {
  const Value* v = arg(input, key);
  if (!v) return std::optional<std::string>{};
  if (!v->is_string()) return std::unexpected(std::string(key) + " must be text.");
  return std::optional<std::string>{v->get<std::string>()};
}

bool blank(std::string_view s) {
  for (char c : s)
    if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')) return false;
  return true;
}

// Whitespace alone counts as no modifiers, but text that is not a string is still refused.
std::expected<void, std::string> no_modifiers(const Value& input, std::string_view action) {
  auto text = read_text(input, "text");
  if (!text) return std::unexpected(text.error());
  if (*text && !blank(**text)) return std::unexpected(std::string(action) + " takes no modifier keys here.");
  return {};
}

// Code points of valid UTF-8 text (JSON strings are).
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // The first byte gives the length and the top bits, and each following byte adds six more. For
    // C3 A9, 0xC3 & 0x1F is 3, and 3 << 6 | 0x29 is 0xE9.
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    // The size check keeps a sequence cut off at the end from being read past the text.
    for (int k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(c);
    i += static_cast<std::size_t>(n);
  }
  return out;
}

// Shared by the four click actions, which differ only in count and button. Modifier keys come from
// text, and a missing coordinate stays empty in the Click.
Parsed<Action> click(const Value& input, std::uint8_t clicks, session::MouseButton button) {
  auto coordinate = read_point(input, "coordinate");
  if (!coordinate) return std::unexpected(coordinate.error());
  auto text = read_text(input, "text");
  if (!text) return std::unexpected(text.error());
  keys::Modifiers mods;
  if (*text) {
    auto parsed = keys::Modifiers::parse(**text);
    if (!parsed) return std::unexpected(parsed.error());
    // This refusal is what keeps Click::modifiers to shift and cmd.
    if (parsed->ctrl || parsed->alt) return std::unexpected(std::string("Only shift and cmd work with a click here."));
    mods = *parsed;
  }
  return Action{Click{clicks, button, mods, *coordinate}};
}

}  // namespace

// Names must match exactly, and each branch returns, so an unknown name reaches the last line.
// Keys that a branch does not read are ignored.
std::expected<Action, std::string> Action::parse(std::string_view name, const Value& input) {
  if (name == "screenshot") return Action{Screenshot{}};
  if (name == "zoom") {
    const Value* region = arg(input, "region");
    if (region && region->is_array() && region->size() == 4) {
      std::int64_t v[4];
      bool ok = true;
      for (std::size_t i = 0; i < 4 && ok; ++i) {
        const auto d = finite_number((*region)[i]);
        ok = d.has_value();
        if (ok) v[i] = rounded(*d);
      }
      // ok is tested first because v is filled only as far as the numbers were valid. The corners
      // are compared after rounding, so a left of 10.2 and a right of 10.4 both become 10 and are
      // refused as an empty region.
      if (ok && v[0] < v[2] && v[1] < v[3]) return Action{Zoom{v[0], v[1], v[2], v[3]}};
    }
    return std::unexpected(std::string("region must be [left, top, right, bottom], pixels of the screenshot."));
  }
  if (name == "left_click") return click(input, 1, session::MouseButton::Left);
  if (name == "right_click") return click(input, 1, session::MouseButton::Right);
  if (name == "double_click") return click(input, 2, session::MouseButton::Left);
  if (name == "triple_click") return click(input, 3, session::MouseButton::Left);
  if (name == "middle_click") return std::unexpected(std::string("middle_click is not available here: use left_click."));
  if (name == "mouse_move") {
    auto p = required_point(input, "coordinate");
    if (!p) return std::unexpected(p.error());
    return Action{MouseMove{*p}};
  }
  if (name == "left_click_drag") {
    if (auto ok = no_modifiers(input, name); !ok) return std::unexpected(ok.error());
    auto start = required_point(input, "start_coordinate");
    if (!start) return std::unexpected(start.error());
    auto end = required_point(input, "coordinate");
    if (!end) return std::unexpected(end.error());
    return Action{Drag{*start, *end}};
  }
  if (name == "left_mouse_down") return Action{LeftMouseDown{}};
  if (name == "left_mouse_up") return Action{LeftMouseUp{}};
  if (name == "cursor_position") return Action{CursorPosition{}};
  if (name == "scroll") {
    if (auto ok = no_modifiers(input, name); !ok) return std::unexpected(ok.error());
    auto coordinate = read_point(input, "coordinate");
    if (!coordinate) return std::unexpected(coordinate.error());
    const Value* dir = arg(input, "scroll_direction");
    if (dir && !dir->is_string()) return std::unexpected(std::string("scroll_direction must be text."));
    ScrollDirection direction;
    // A missing direction becomes an empty word, which matches none of the four and gets the same
    // refusal as an unknown one.
    const std::string word = dir ? dir->get<std::string>() : std::string();
    if (word == "up") {
      direction = ScrollDirection::up;
    } else if (word == "down") {
      direction = ScrollDirection::down;
    } else if (word == "left") {
      direction = ScrollDirection::left;
    } else if (word == "right") {
      direction = ScrollDirection::right;
    } else {
      return std::unexpected(std::string("scroll_direction must be up, down, left or right."));
    }
    auto amount = read_bounded(input, "scroll_amount", 15, std::nullopt);
    if (!amount) return std::unexpected(amount.error());
    return Action{ScrollAction{direction, *amount, *coordinate}};
  }
  if (name == "type") {
    auto text = read_text(input, "text");
    if (!text) return std::unexpected(text.error());
    if (!*text || (*text)->empty()) return std::unexpected(std::string("type needs text."));
    const auto chars = code_points(**text);
    // The limit counts code points, not bytes: 100 letters é take 200 bytes and still pass.
    if (chars.size() > 100) return std::unexpected(std::string("type takes at most 100 characters at a time."));
    // Refuses control characters, among them newline (0x0A) and tab (0x09), as well as DEL and the
    // range 0x80 to 0x9F.
    for (char32_t c : chars)
      if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        return std::unexpected(std::string("type takes one line of plain text: press Return or Tab with key."));
    return Action{Type{std::move(**text)}};
  }
  if (name == "key") {
    const Value* t = arg(input, "text");
    if (!t) return std::unexpected(std::string("key needs text: the key to press."));
    if (!t->is_string()) return std::unexpected(std::string("text must be text."));
    auto combo = keys::KeyCombo::parse(t->get<std::string>());
    if (!combo) return std::unexpected(combo.error());
    // An absent repeat means one press.
    auto repeat = read_bounded(input, "repeat", 10, 1u);
    if (!repeat) return std::unexpected(repeat.error());
    return Action{KeyPress{*combo, *repeat}};
  }
  if (name == "hold_key") return std::unexpected(std::string("hold_key is not available here."));
  if (name == "wait") {
    const Value* d = arg(input, "duration");
    if (!d) return std::unexpected(std::string("wait needs a duration."));
    const auto seconds = finite_number(*d);
    if (!seconds) return std::unexpected(std::string("duration must be a number."));
    // Zero is refused and 5 accepted; the value is not rounded, so 0.25 stays a quarter of a
    // second.
    if (!(*seconds > 0) || *seconds > 5)
      return std::unexpected(std::string("wait takes 0 to 5 seconds: Settings answers sooner."));
    return Action{Wait{*seconds}};
  }
  return std::unexpected(fail_text(name, " is not a computer action Tovelo runs."));
}

}  // namespace tovelo_control::action
