#pragma once
// One begun control session on the control worker, and the screenshots and actions carried out in
// it: masked captures, pointing checked against the live window list, the user's cursor put back,
// typing only into the controlled app, and the fixed pauses that give the app time to answer.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "control/action/action.hpp"
#include "control/session/platform.hpp"

namespace core::control {

namespace tc = tovelo_control;

struct LastShot {
  tc::geometry::Rect display;  // screen points
  std::uint32_t width = 0;     // image pixels
  std::uint32_t height = 0;
  bool operator==(const LastShot&) const = default;
};

struct ControlSession {
  std::uint64_t generation = 0;
  std::unique_ptr<tc::session::Platform> platform;
  tc::privacy::PrivateNames names;
  std::string app_name = "System Settings";
  std::optional<LastShot> last;
  std::optional<tc::session::Point> pointer;
  // While "left_mouse_down" holds the button: the user's cursor place to put back afterwards.
  std::optional<tc::session::Point> held;
  bool halted = false;
};

struct TextAnswer {
  std::string text;
  bool operator==(const TextAnswer&) const = default;
};
struct ImageAnswer {
  std::vector<std::uint8_t> png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ImageAnswer&) const = default;
};
using StepAnswer = std::variant<TextAnswer, ImageAnswer>;

struct StepError {
  enum class Kind { refused, failed, halted };
  Kind kind = Kind::failed;
  std::string message;
  bool operator==(const StepError&) const = default;
};
using StepOutcome = std::expected<StepAnswer, StepError>;

// The masked full-resolution picture of the display that shows the controlled app.
struct MaskedCapture {
  tc::geometry::Rect display;
  std::uint32_t width = 0;  // the size the picture is sent at
  std::uint32_t height = 0;
  tc::picture::Picture picture;
};

std::expected<MaskedCapture, StepError> masked_capture(ControlSession& s);
StepOutcome screenshot(ControlSession& s);
StepOutcome perform(ControlSession& s, const tc::action::Action& action);

// Lets go of a button held by "left_mouse_down" and puts the user's cursor back; errors ignored.
void release_held(ControlSession& s);

}  // namespace core::control
