// libatspi keeps one connection to the accessibility bus per process and locks none of its state,
// and it runs its message handlers from a GLib main context. So it is used from the control worker
// alone: the first use there connects once, moves the connection to a main context of our own that
// only this thread iterates (never the GTK main loop's), and sets a short time-out per call so that
// one hung app cannot hold the worker far past the walk's bound.
#include <atspi/atspi.h>

#include <deque>

#include "control/x11/atspi.hpp"

namespace tovelo_control::x11 {

namespace {

constexpr int call_timeout_ms = 250;

GMainContext* bus_context = nullptr;

// False when the desktop has no accessibility bus; asked again never, as libatspi connects once.
bool connected() {
  static const bool ok = [] {
    const int rc = atspi_init();
    if (rc != 0 && rc != 1) return false;
    bus_context = g_main_context_new();
    atspi_set_main_context(bus_context);
    atspi_set_timeout(call_timeout_ms, call_timeout_ms);
    return true;
  }();
  if (ok)
    // What the bus sent since the last walk (apps coming and going) is handled here, so it neither
    // piles up nor runs anywhere else.
    for (int i = 0; i < 10000 && g_main_context_iteration(bus_context, FALSE); ++i) {
    }
  return ok;
}

// Frees what a libatspi call answered, and its error.
struct Call {
  GError* error = nullptr;
  ~Call() { g_clear_error(&error); }
  GError** operator&() { return &error; }
};

std::optional<std::string> owned_text(gchar* s) {
  if (!s) return std::nullopt;
  std::string out(s);
  g_free(s);
  return out;
}

bool has_state(AtspiAccessible* a, AtspiStateType state) {
  AtspiStateSet* set = atspi_accessible_get_state_set(a);
  if (!set) return false;
  const bool yes = atspi_state_set_contains(set, state);
  g_object_unref(set);
  return yes;
}

}  // namespace

privacy::ElementTree::Element AtspiTree::keep(AtspiAccessible* a) {
  held_.push_back(a);
  return held_.size() - 1;
}

void AtspiTree::forget() {
  for (auto* a : held_) g_object_unref(a);
  held_.clear();
  fetched_ = 0;
}

std::optional<std::vector<privacy::ElementTree::Element>> AtspiTree::windows_of(std::int32_t pid) {
  if (held_.empty()) deadline_ = std::chrono::steady_clock::now() + privacy::max_walk_time;
  if (pid <= 0 || !connected()) return std::nullopt;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return std::nullopt;
  std::optional<std::vector<Element>> out;
  Call count_call;
  const gint apps = atspi_accessible_get_child_count(desktop, &count_call);
  for (gint i = 0; i < apps; ++i) {
    Call c;
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &c);
    if (!app) continue;
    Call p;
    if (static_cast<std::int32_t>(atspi_accessible_get_process_id(app, &p)) != pid || p.error) {
      g_object_unref(app);
      continue;
    }
    const Element e = keep(app);
    if (!out) out.emplace();
    for (const Element w : children(e)) out->push_back(w);
  }
  g_object_unref(desktop);
  return out;
}

std::vector<std::string> AtspiTree::texts(Element e) {
  AtspiAccessible* a = held_.at(e);
  std::vector<std::string> out;
  Call r;
  const AtspiRole role = atspi_accessible_get_role(a, &r);
  // A text field's value; a password field's never.
  if (!r.error && (role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_ENTRY)) {
    Call t;
    if (auto v = owned_text(atspi_text_get_text(ATSPI_TEXT(a), 0, -1, &t)); v && !t.error && !v->empty())
      out.push_back(std::move(*v));
  }
  Call n;
  if (auto v = owned_text(atspi_accessible_get_name(a, &n)); v && !n.error && !v->empty()) out.push_back(std::move(*v));
  Call d;
  if (auto v = owned_text(atspi_accessible_get_description(a, &d)); v && !d.error && !v->empty())
    out.push_back(std::move(*v));
  return out;
}

std::optional<geometry::Rect> AtspiTree::frame(Element e) {
  Call c;
  AtspiRect* r = atspi_component_get_extents(ATSPI_COMPONENT(held_.at(e)), ATSPI_COORD_TYPE_SCREEN, &c);
  if (!r) return std::nullopt;
  const geometry::Rect out{static_cast<double>(r->x), static_cast<double>(r->y), static_cast<double>(r->width),
                           static_cast<double>(r->height)};
  g_free(r);
  if (c.error || out.width < 0 || out.height < 0) return std::nullopt;
  return out;
}

std::optional<privacy::ElementTree::Element> AtspiTree::parent(Element e) {
  Call c;
  AtspiAccessible* p = atspi_accessible_get_parent(held_.at(e), &c);
  if (!p) return std::nullopt;
  return keep(p);
}

std::vector<privacy::ElementTree::Element> AtspiTree::children(Element e) {
  AtspiAccessible* a = held_.at(e);
  Call c;
  const gint n = atspi_accessible_get_child_count(a, &c);
  std::vector<Element> out;
  for (gint i = 0; i < n; ++i) {
    // More elements than a walk may read, or no time left, fail the walk anyway: fetch no more.
    if (fetched_ > privacy::max_elements || std::chrono::steady_clock::now() > deadline_) break;
    Call ci;
    if (AtspiAccessible* child = atspi_accessible_get_child_at_index(a, i, &ci)) {
      ++fetched_;
      out.push_back(keep(child));
    }
  }
  return out;
}

std::optional<bool> AtspiTree::focus_is_password(std::int32_t pid) {
  forget();
  auto roots = windows_of(pid);
  if (!roots) return std::nullopt;
  std::deque<Element> queue(roots->begin(), roots->end());
  std::size_t read = 0;
  std::optional<bool> found;
  while (!queue.empty() && !found) {
    if (++read > privacy::max_elements || std::chrono::steady_clock::now() > deadline_) break;
    const Element e = queue.front();
    queue.pop_front();
    AtspiAccessible* a = held_.at(e);
    if (has_state(a, ATSPI_STATE_FOCUSED)) {
      Call r;
      const AtspiRole role = atspi_accessible_get_role(a, &r);
      found = !r.error && role == ATSPI_ROLE_PASSWORD_TEXT;
      break;
    }
    for (const Element c : children(e)) queue.push_back(c);
  }
  forget();
  return found;
}

}  // namespace tovelo_control::x11
