#pragma once
// The screen-control layer on X11: windows from the window manager's stacking list, captures in
// memory with XGetImage, input through XTest, the takeover watch on XInput 2 raw events, and the
// on-screen presence as override-redirect windows that clicks pass through.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "control/session/platform.hpp"

namespace tovelo_control::x11 {

// The app that a platform controls: a process belongs to it when its executable path begins with
// one of the prefixes.
struct TargetApp {
  std::string name;
  std::vector<std::string> path_prefixes;
};

// Whether the executable of `pid` lies under one of the prefixes (/proc/<pid>/exe).
bool belongs_to(std::int32_t pid, const TargetApp& target);

class X11Platform;
session::Result<std::unique_ptr<session::Platform>> make_platform(const TargetApp& target);

// Opens a settings page by starting the target's program (the command for the page) and waits,
// up to 8 s, until a window of the target is on screen.
class X11Host final : public session::Host {
 public:
  using Command = std::function<session::Result<std::vector<std::string>>(const std::optional<std::string>& page)>;
  X11Host(TargetApp target, Command command) : target_(std::move(target)), command_(std::move(command)) {}
  session::Result<std::unique_ptr<session::Platform>> open(const std::optional<std::string>& page) override;

 private:
  TargetApp target_;
  Command command_;
};

// Permissions (a reachable display with XTest and XInput 2), the watch, the presence, this user's
// names, the steady clock and plain sleeps.
class X11System final : public session::System {
 public:
  Permissions permissions() override;
  bool watch_start() override;
  void watch_disarm() override;
  bool took_over() override;
  void presence_begin(const session::Rect& bounds, const std::string& label) override;
  void presence_end() override;
  privacy::PrivateNames own_names() override;
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep(std::chrono::milliseconds d) override;
};

// This user's names: the words of the full name (the first field of the account's comment), the
// account name and the host name.
privacy::PrivateNames own_names();

namespace watch {
extern std::atomic<bool> ARMED;
extern std::atomic<bool> TOOK_OVER;
bool start();
void disarm();
// Every press the layer posts is noted here, so the watch can tell it from the user's own.
void note_own_press(bool button, unsigned detail);
// Ours when a matching press was noted in the last few seconds (the note is used up).
bool take_own_press(bool button, unsigned detail);
}  // namespace watch

namespace presence {
void begin(const session::Rect& bounds, const std::string& label);
void move_pointer(session::Point at);
void end();
// Takes the overlay off the screen while `capture` runs, so no capture shows it.
void hidden_while(const std::function<void()>& capture);
// The name of the window property that marks the overlay's windows.
inline constexpr const char* overlay_property = "_TOVELO_OVERLAY";
}  // namespace presence

}  // namespace tovelo_control::x11

namespace tovelo_control::x11 {
// The user clicks the window to take (the pointer shows a cross); Escape, another button or
// `limit` without a click cancels (nothing). The picture is the window with its frame, clipped
// to the screen.
session::Result<std::optional<picture::Picture>> pick_window(std::chrono::seconds limit);
}  // namespace tovelo_control::x11
