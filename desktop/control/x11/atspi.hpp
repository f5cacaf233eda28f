#pragma once
// The accessibility elements of the apps on the desktop's AT-SPI bus: the tree that the search
// for private names walks, and the element that has the keyboard focus.

#include <chrono>
#include <optional>
#include <vector>

#include "control/privacy/walk.hpp"

struct _AtspiAccessible;

namespace tovelo_control::x11 {

// Used only by the control worker thread (atspi_linux.cpp says why). Elements are held until
// `forget`; every walk begins by forgetting the last one's.
class AtspiTree final : public privacy::ElementTree {
 public:
  AtspiTree() = default;
  AtspiTree(const AtspiTree&) = delete;
  AtspiTree& operator=(const AtspiTree&) = delete;
  ~AtspiTree() override { forget(); }

  // Nothing when the desktop has no accessibility bus or no app of the process is on it.
  std::optional<std::vector<Element>> windows_of(std::int32_t pid) override;
  std::vector<std::string> texts(Element e) override;
  std::optional<geometry::Rect> frame(Element e) override;
  std::optional<Element> parent(Element e) override;
  std::vector<Element> children(Element e) override;

  // Whether the element with the keyboard focus in the apps of `pid` is a password field; nothing
  // when no focused element is found within the walk's bounds.
  std::optional<bool> focus_is_password(std::int32_t pid);

  void forget();

 private:
  Element keep(_AtspiAccessible* a);
  std::vector<_AtspiAccessible*> held_;
  // Children fetched since `forget`: every one is read by the walk, so past the bound it fails.
  std::size_t fetched_ = 0;
  std::chrono::steady_clock::time_point deadline_{};
};

}  // namespace tovelo_control::x11
