// The private-name search through accessibility elements, on a tree made up here.
#include <gtest/gtest.h>

#include <map>

#include "control/privacy/walk.hpp"

namespace {

using namespace tovelo_control;
using geometry::Rect;

// One made-up element. An empty parent marks the top of a tree, and children hold the ids the walk
// goes down to.
struct Node {
  std::vector<std::string> texts;
  std::optional<Rect> frame;
  std::optional<std::uint64_t> parent;
  std::vector<std::uint64_t> children;
};

class Tree final : public privacy::ElementTree {
 public:
  std::map<std::int32_t, std::vector<Element>> apps;
  std::map<Element, Node> nodes;
  // Grows by one for each texts() call, so the tests can tell how many elements a search read.
  int reads = 0;
  std::optional<std::vector<Element>> windows_of(std::int32_t pid) override {
    auto it = apps.find(pid);
    // A pid without an entry gives nullopt, not an empty list. The empty tree below relies on this
    // to get the error about no app.
    if (it == apps.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> texts(Element e) override {
    ++reads;
    return nodes[e].texts;
  }
  std::optional<Rect> frame(Element e) override { return nodes[e].frame; }
  std::optional<Element> parent(Element e) override { return nodes[e].parent; }
  std::vector<Element> children(Element e) override { return nodes[e].children; }

  // A window (1) holding `n` - 1 plain elements in one row.
  void flat(std::int32_t pid, std::size_t n) {
    // The window counts towards `n`: for 6000, the loop adds ids 2 to 6000, which is 5999 children
    // plus the window.
    apps[pid] = {1};
    for (std::uint64_t i = 2; i <= n; ++i) {
      nodes[1].children.push_back(i);
      nodes[i] = Node{{"Item"}, Rect{0, 0, 10, 10}, 1, {}};
    }
  }
};

const privacy::PrivateNames names{{"Home-WLAN"}, std::string("Jane Doe")};
// Time stands still with this clock, so the time bound cannot end a search and only the element
// count can.
auto frozen = [] { return std::chrono::steady_clock::time_point{}; };
std::vector<geometry::Window> controlled(std::int32_t pid) { return {geometry::Window{{0, 0, 100, 100}, 1.0, pid, 0, true}}; }

TEST(ControlNameWalkTest, HidesNamesAndTheFullNamesSmallParent) {
  Tree t;
  t.apps[7] = {1};
  t.nodes[1] = Node{{"Users"}, Rect{0, 0, 800, 600}, std::nullopt, {2, 3, 4}};
  t.nodes[2] = Node{{"Jane Doe"}, Rect{10, 10, 100, 20}, 1, {}};          // parent too big: only itself
  t.nodes[3] = Node{{"Row"}, Rect{10, 40, 500, 40}, 1, {5}};
  t.nodes[4] = Node{{"Joined Home-WLAN"}, Rect{10, 90, 200, 20}, 1, {}};
  // The capitals differ from the name searched for, so this match must ignore case.
  t.nodes[5] = Node{{"JANE DOE"}, Rect{12, 42, 100, 20}, 3, {}};          // small parent: hidden with it
  auto r = privacy::find_private_areas(t, controlled(7), names, frozen);
  ASSERT_TRUE(r) << r.error();
  // The order matters in this comparison: 2 and 4 come before the deeper 5, and the parent's frame
  // follows that of 5.
  EXPECT_EQ(*r, (std::vector<Rect>{{10, 10, 100, 20}, {10, 90, 200, 20}, {12, 42, 100, 20}, {10, 40, 500, 40}}));
}

TEST(ControlNameWalkTest, BoundsOfTheWalk) {
  Tree none;
  // With the window's last flag false no app is read, so the result is an empty list even though
  // this tree knows no pid.
  EXPECT_EQ(privacy::find_private_areas(none, {geometry::Window{{0, 0, 1, 1}, 1.0, 7, 0, false}}, names, frozen).value(),
            std::vector<Rect>{});
  EXPECT_EQ(none.reads, 0);
  EXPECT_EQ(privacy::find_private_areas(none, controlled(7), names, frozen).error(), "Accessibility gave no app to read");
  Tree exact;
  exact.flat(7, 6000);
  EXPECT_TRUE(privacy::find_private_areas(exact, controlled(7), names, frozen));
  EXPECT_EQ(exact.reads, 6000);
  Tree over;
  over.flat(7, 6001);
  EXPECT_EQ(privacy::find_private_areas(over, controlled(7), names, frozen).error(),
            "Settings has too much to read for names in time");
  // 1.5 s exactly still reads; past it the search fails.
  for (const auto& [step, ok] : std::vector<std::pair<std::chrono::milliseconds, bool>>{{std::chrono::milliseconds(750), true},
                                                                                        {std::chrono::milliseconds(751), false}}) {
    Tree slow;
    slow.flat(7, 2);  // two reads, at one and two steps
    std::chrono::steady_clock::time_point clock{};
    // Moves the clock on, then returns the time before the move: calls give 0, 750 and 1500 ms, or
    // 0, 751 and 1502 ms, the last being past the bound.
    auto ticking = [&clock, step] { return clock += step, clock - step; };
    EXPECT_EQ(privacy::find_private_areas(slow, controlled(7), names, ticking).has_value(), ok) << step.count();
  }
}

}  // namespace
