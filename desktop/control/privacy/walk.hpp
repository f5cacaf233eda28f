#pragma once
// The search for private names on a page through its accessibility elements: breadth-first from
// the windows of each controlled process, at most 6,000 elements and 1.5 s per search.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "control/geometry/geometry.hpp"
#include "control/privacy/privacy.hpp"

namespace tovelo_control::privacy {

// One platform's view of the accessibility elements; an element is a handle of the platform's own.
class ElementTree {
 public:
  using Element = std::uint64_t;
  virtual ~ElementTree() = default;
  // The windows of the app of a process; nothing when no app element can be made for it.
  virtual std::optional<std::vector<Element>> windows_of(std::int32_t pid) = 0;
  // The element's value, title and description, those present as texts, in that order.
  virtual std::vector<std::string> texts(Element e) = 0;
  virtual std::optional<geometry::Rect> frame(Element e) = 0;
  virtual std::optional<Element> parent(Element e) = 0;
  virtual std::vector<Element> children(Element e) = 0;
};

inline constexpr std::size_t max_elements = 6000;
inline constexpr std::chrono::milliseconds max_walk_time{1500};

// Frames (screen points) of the elements that show a private name, in the order found; an element
// that is exactly the user's full name also hides its parent when that is at most 600 × 100.
std::expected<std::vector<geometry::Rect>, std::string> find_private_areas(
    ElementTree& tree, const std::vector<geometry::Window>& windows, const PrivateNames& names,
    const std::function<std::chrono::steady_clock::time_point()>& now);

}  // namespace tovelo_control::privacy
