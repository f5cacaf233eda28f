/*
 * Collects the frames of interface elements whose texts hold private names, walking breadth-first
 * through the windows of each controlled process. The element count and the start time are shared
 * by all processes. Missing roots or a limit overrun give an error in place of a partial list, so
 * a returned list comes from a completed walk.
 */
#include "control/privacy/walk.hpp"

#include <algorithm>
#include <deque>

namespace tovelo_control::privacy {

std::expected<std::vector<geometry::Rect>, std::string> find_private_areas(
    ElementTree& tree, const std::vector<geometry::Window>& windows, const PrivateNames& names,
    const std::function<std::chrono::steady_clock::time_point()>& now) {
  std::vector<std::int32_t> pids;
  for (const auto& w : windows)
    if (w.controlled) pids.push_back(w.owner_pid);
  // Sorting puts equal pids side by side for unique, so a process with several windows is walked
  // once.
  std::sort(pids.begin(), pids.end());
  pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
  std::vector<geometry::Rect> out;
  if (pids.empty()) return out;
  const auto start = now();
  std::size_t read = 0;
  for (const std::int32_t pid : pids) {
    auto roots = tree.windows_of(pid);
    if (!roots) return std::unexpected(std::string("Accessibility gave no app to read"));
    std::deque<ElementTree::Element> queue(roots->begin(), roots->end());
    while (!queue.empty()) {
      if (++read > max_elements || now() - start > max_walk_time)
        return std::unexpected(std::string("Settings has too much to read for names in time"));
      const auto e = queue.front();
      queue.pop_front();
      bool hide = false, with_parent = false;
      for (const auto& text : tree.texts(e)) {
        const int found = names.find(text);
        if (found == 0) continue;
        hide = true;
        // A result of 1 does not end the loop, since a later text may still give 2.
        if (found == 2) {
          with_parent = true;
          break;
        }
      }
      if (hide)
        if (auto f = tree.frame(e)) out.push_back(*f);
      if (with_parent)
        if (auto p = tree.parent(e))
          if (auto f = tree.frame(*p); f && f->width <= 600 && f->height <= 100) out.push_back(*f);
      // Children of a hidden element are walked too, so the areas may overlap or repeat.
      for (const auto c : tree.children(e)) queue.push_back(c);
    }
  }
  return out;
}

}  // namespace tovelo_control::privacy
