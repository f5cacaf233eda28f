#pragma once
// The accessibility elements of the apps on the desktop's AT-SPI bus: the tree that the search
// for private names walks, and the element that has the keyboard focus.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "control/privacy/walk.hpp"

struct DBusConnection;
struct DBusMessage;
struct DBusPendingCall;

namespace tovelo_control::x11 {

// Used by the control worker, one per platform. It reads over a bus connection of its own
// (atspi_linux.cpp says why); elements are held until `forget`, and every walk begins by
// forgetting the last one's.
class AtspiTree final : public privacy::ElementTree {
 public:
  AtspiTree();
  AtspiTree(const AtspiTree&) = delete;
  AtspiTree& operator=(const AtspiTree&) = delete;
  ~AtspiTree() override;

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
  // Whether an answer did not come in time since `forget`: a walk that missed one cannot say that
  // nothing private is shown.
  bool timed_out() const { return timed_out_; }


 private:
  // One element, with the calls asked for it ahead of the walk until their answers are read.
  struct Node {
    std::string bus, path;
    bool asked = false;
    DBusPendingCall* properties = nullptr;  // name, description, parent, child count
    DBusPendingCall* role = nullptr;
    DBusPendingCall* states = nullptr;
    std::string name, description;
    int child_count = -1;  // -1 when not known
    std::optional<std::pair<std::string, std::string>> parent_reference;
    std::optional<std::uint32_t> role_value;
    std::vector<std::uint32_t> state_words;
    std::optional<Element> parent;
    std::optional<std::vector<Element>> children;  // nothing until known
  };

  bool connect();
  // The connection that reaches the app on `bus`, and the destination to name on it (none on a
  // link of the app's own).
  struct Route {
    DBusConnection* connection;
    const char* destination;
  };
  Route route(const std::string& bus) const;
  // A call to the element `n`, to be sent on its app's route.
  DBusMessage* to(const Node& n, const char* iface, const char* name) const;
  void link_directly(const std::string& bus, std::int32_t pid);
  Element node(const std::string& bus, const std::string& path);
  std::optional<std::unordered_set<std::string>> text_fields(const std::string& bus);
  void ask(const std::vector<Element>& elements);
  Node& answered(Element e);
  std::string property(Element e, const char* name);
  int time_left_ms() const;

  DBusConnection* bus_ = nullptr;
  bool with_states_ = false;
  std::vector<Node> nodes_;
  std::unordered_map<std::string, Element> index_;
  // Per app (bus name), the link of its own that it offers, kept while it stays open.
  std::unordered_map<std::string, DBusConnection*> direct_;
  // Per app (bus name), its text fields, where the app could search for them.
  std::unordered_map<std::string, std::unordered_set<std::string>> texts_;
  std::chrono::steady_clock::time_point deadline_{};
  bool timed_out_ = false;
};

}  // namespace tovelo_control::x11
