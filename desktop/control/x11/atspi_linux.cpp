// The accessibility tree is read over a D-Bus connection of the reader's own to the accessibility
// bus, with GDBus, whose connections are thread-safe: so nothing is shared with the toolkit's
// accessibility bridge in this process (libatspi keeps one process-wide connection, locks none of
// its state and runs its handlers from a main context, the GTK main loop's unless moved). The
// answers to the calls made ahead of the walk arrive in a main context of the tree's own, which
// only the control worker iterates.
// A call takes about half a millisecond there and back, too much for a page of thousands of
// elements within the walk's bound if each waited for the last: the children of an element are
// asked for their names all at once as soon as they are known, and the text fields of an app
// (whose values are read) come from one search of its collection interface, where it has one,
// instead of one role call per element.
// Most of that time is the bus daemon's, which passes every call and answer on: an app that
// offers a link of its own (the toolkit's bridge does, on a socket in the user's runtime folder)
// is read over that link instead, once the process at its other end is known to be the app's.
// Every call's time-out is the time left of the walk's bound, so a hung app cannot hold the
// control worker past it.
#include <atspi/atspi-constants.h>
#include <gio/gio.h>
#include <gio/gunixconnection.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <unordered_set>

#include "control/x11/atspi.hpp"

namespace tovelo_control::x11 {

namespace {

constexpr const char* accessible_iface = "org.a11y.atspi.Accessible";
constexpr const char* properties_iface = "org.freedesktop.DBus.Properties";
constexpr const char* null_path = "/org/a11y/atspi/null";
constexpr const char* root_path = "/org/a11y/atspi/accessible/root";

struct Reply {
  GVariant* v = nullptr;
  explicit Reply(GVariant* r) : v(r) {}
  Reply(const Reply&) = delete;
  ~Reply() {
    if (v) g_variant_unref(v);
  }
  bool is(const char* type) const { return v && g_variant_is_of_type(v, G_VARIANT_TYPE(type)); }
};

// An answer that did not come: in time, or at all, as when the app's own link closed under way.
bool is_time_out(const GError* e) {
  return g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) || g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CLOSED);
}

// One blocking call; `timed_out` is set when the answer did not come in time.
Reply call(GDBusConnection* c, const char* bus, const std::string& path, const char* iface, const char* method,
           GVariant* args, int timeout_ms, bool* timed_out = nullptr,
           GDBusCallFlags flags = G_DBUS_CALL_FLAGS_NO_AUTO_START) {
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(c, bus, path.c_str(), iface, method, args, nullptr, flags, timeout_ms,
                                            nullptr, &error);
  if (timed_out && is_time_out(error)) *timed_out = true;
  g_clear_error(&error);
  return Reply{r};
}

bool has_state(GVariant* states, AtspiStateType s) {
  if (!states || !g_variant_is_of_type(states, G_VARIANT_TYPE("(au)"))) return false;
  GVariant* words = g_variant_get_child_value(states, 0);
  gsize n = 0;
  const auto* w = static_cast<const guint32*>(g_variant_get_fixed_array(words, &n, sizeof(guint32)));
  const auto bit = static_cast<unsigned>(s);
  const bool yes = bit / 32 < n && ((w[bit / 32] >> (bit % 32)) & 1U);
  g_variant_unref(words);
  return yes;
}

// Opens a private connection to the bus at `address`; none for an address that would start a bus.
GDBusConnection* open_bus(const std::string& address) {
  if (address.empty() || address.starts_with("autolaunch:")) return nullptr;
  GError* error = nullptr;
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_clear_error(&error);
  if (c) g_dbus_connection_set_exit_on_close(c, FALSE);
  return c;
}

// What an answer ahead of the walk is for.
struct Asked {
  AtspiTree* tree;
  std::uint64_t generation;
  privacy::ElementTree::Element element;
  int which;  // 0 properties, 1 role, 2 states
};

}  // namespace

AtspiTree::AtspiTree() : context_(g_main_context_new()) {}

AtspiTree::~AtspiTree() {
  forget();
  for (auto& [name, link] : direct_) {
    g_dbus_connection_close_sync(link, nullptr, nullptr);
    g_object_unref(link);
  }
  if (bus_) {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  // Answers still under way are handed over (and dropped) before the context goes.
  for (int i = 0; i < 10000 && g_main_context_iteration(context_, FALSE); ++i) {
  }
  g_main_context_unref(context_);
}

// The accessibility bus's address from the environment or from the session bus, which starts the
// accessibility bus when none runs yet (as every client of it does). No session bus is started
// for it (no autolaunch). A bus that cannot be reached fails at once, and is tried again at the
// next call.
bool AtspiTree::connect() {
  if (bus_ && !g_dbus_connection_is_closed(bus_)) return true;
  if (bus_) {
    g_object_unref(bus_);
    bus_ = nullptr;
  }
  // Bus names are the old bus's.
  for (auto& [name, link] : direct_) g_object_unref(link);
  direct_.clear();
  std::string address;
  if (const char* a = std::getenv("AT_SPI_BUS_ADDRESS")) {
    address = a;
  } else {
    std::string session;
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
      session = a;
    } else if (const char* run = std::getenv("XDG_RUNTIME_DIR")) {
      const std::string socket = std::string(run) + "/bus";
      if (g_file_test(socket.c_str(), G_FILE_TEST_EXISTS)) session = "unix:path=" + socket;
    }
    GDBusConnection* s = open_bus(session);
    if (!s) return false;
    Reply r = call(s, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, time_left_ms(), nullptr,
                   G_DBUS_CALL_FLAGS_NONE);
    if (r.is("(s)")) {
      const gchar* got = nullptr;
      g_variant_get(r.v, "(&s)", &got);
      address = got;
    }
    g_dbus_connection_close_sync(s, nullptr, nullptr);
    g_object_unref(s);
  }
  bus_ = open_bus(address);
  return bus_ != nullptr;
}

int AtspiTree::time_left_ms() const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 1, privacy::max_walk_time.count()));
}

void AtspiTree::forget() {
  for (auto& n : nodes_)
    for (GVariant* v : {n.properties, n.role, n.states})
      if (v) g_variant_unref(v);
  nodes_.clear();
  index_.clear();
  texts_.clear();
  timed_out_ = false;
  with_states_ = false;
  ++generation_;
}

AtspiTree::Route AtspiTree::route(const std::string& bus) const {
  if (auto it = direct_.find(bus); it != direct_.end()) return {it->second, nullptr};
  return {bus_, bus.c_str()};
}

// Opens the link that the app on `bus` (of process `pid`) offers, where it offers one on a socket
// whose other end is that process, within the walk's time; the app is read over the bus otherwise.
void AtspiTree::link_directly(const std::string& bus, std::int32_t pid) {
  if (auto it = direct_.find(bus); it != direct_.end()) {
    if (!g_dbus_connection_is_closed(it->second)) return;
    g_object_unref(it->second);
    direct_.erase(it);
  }
  Reply r = call(bus_, bus.c_str(), root_path, "org.a11y.atspi.Application", "GetApplicationBusAddress", nullptr,
                 time_left_ms(), &timed_out_);
  if (!r.is("(s)")) return;
  const gchar* address = nullptr;
  g_variant_get(r.v, "(&s)", &address);
  if (!std::string_view(address).starts_with("unix:path=")) return;
  // Opened in the tree's own context, given up at the walk's bound; a link that comes later is
  // closed where it arrives.
  struct Opening {
    GDBusConnection* link = nullptr;
    bool done = false, abandoned = false;
  };
  auto* opening = new Opening;
  GCancellable* cancel = g_cancellable_new();
  g_main_context_push_thread_default(context_);
  g_dbus_connection_new_for_address(
      address, G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr, cancel,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<Opening*>(data);
        o->link = g_dbus_connection_new_for_address_finish(result, nullptr);
        o->done = true;
        if (!o->abandoned) return;
        if (o->link) g_object_unref(o->link);
        delete o;
      },
      opening);
  GSource* bound = g_timeout_source_new(static_cast<guint>(time_left_ms()));
  bool over = false;
  g_source_set_callback(
      bound,
      +[](gpointer data) {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &over, nullptr);
  g_source_attach(bound, context_);
  g_main_context_pop_thread_default(context_);
  while (!opening->done && !over) g_main_context_iteration(context_, TRUE);
  g_source_destroy(bound);
  g_source_unref(bound);
  if (!opening->done) {
    g_cancellable_cancel(cancel);
    g_object_unref(cancel);
    opening->abandoned = true;
    return;
  }
  g_object_unref(cancel);
  GDBusConnection* link = opening->link;
  delete opening;
  if (!link) return;
  // The process at the socket's other end, from the kernel.
  bool theirs = false;
  if (auto* stream = g_dbus_connection_get_stream(link); G_IS_SOCKET_CONNECTION(stream)) {
    GCredentials* peer = g_socket_get_credentials(g_socket_connection_get_socket(G_SOCKET_CONNECTION(stream)), nullptr);
    if (peer) {
      theirs = g_credentials_get_unix_pid(peer, nullptr) == pid;
      g_object_unref(peer);
    }
  }
  if (!theirs) {
    g_dbus_connection_close_sync(link, nullptr, nullptr);
    g_object_unref(link);
    return;
  }
  g_dbus_connection_set_exit_on_close(link, FALSE);
  direct_.emplace(bus, link);
}

privacy::ElementTree::Element AtspiTree::node(const std::string& bus, const std::string& path) {
  const std::string key = bus + '\n' + path;
  if (auto it = index_.find(key); it != index_.end()) return it->second;
  Node n;
  n.bus = bus;
  n.path = path;
  nodes_.push_back(std::move(n));
  index_.emplace(key, nodes_.size() - 1);
  return nodes_.size() - 1;
}

// The text fields (text and entry roles) of the app on `bus`, found by the app itself; nothing
// when it cannot search.
std::optional<std::unordered_set<std::string>> AtspiTree::text_fields(const std::string& bus) {
  GVariantBuilder roles;
  g_variant_builder_init(&roles, G_VARIANT_TYPE("ai"));
  std::int32_t bits[4] = {};
  for (const AtspiRole r : {ATSPI_ROLE_TEXT, ATSPI_ROLE_ENTRY}) bits[r / 32] |= static_cast<std::int32_t>(1U << (r % 32));
  for (const std::int32_t b : bits) g_variant_builder_add(&roles, "i", b);
  GVariant* rule = g_variant_new("((aiia{ss}iaiiasib)uib)", nullptr, ATSPI_Collection_MATCH_ALL, nullptr,
                                 ATSPI_Collection_MATCH_ALL, &roles, ATSPI_Collection_MATCH_ANY, nullptr,
                                 ATSPI_Collection_MATCH_ALL, FALSE, ATSPI_Collection_SORT_ORDER_CANONICAL, 0, TRUE);
  const Route to = route(bus);
  Reply r = call(to.connection, to.destination, root_path, "org.a11y.atspi.Collection", "GetMatches", rule,
                 time_left_ms(), &timed_out_);
  if (!r.is("(a(so))")) return std::nullopt;
  std::unordered_set<std::string> out;
  GVariantIter* it = nullptr;
  g_variant_get(r.v, "(a(so))", &it);
  const gchar *b, *path;
  while (g_variant_iter_loop(it, "(&s&o)", &b, &path)) out.insert(std::string(b) + '\n' + path);
  g_variant_iter_free(it);
  return out;
}

// Sends the calls for the elements' properties (and roles and states, where needed) at once.
void AtspiTree::ask(const std::vector<Element>& elements) {
  g_main_context_push_thread_default(context_);
  for (const Element e : elements) {
    Node& n = nodes_.at(e);
    if (n.asked) continue;
    n.asked = true;
    const auto send = [&](int which, const char* iface, const char* method, GVariant* args) {
      ++n.waiting;
      const Route to = route(n.bus);
      g_dbus_connection_call(
          to.connection, to.destination, n.path.c_str(), iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
          time_left_ms(), nullptr,
          +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* a = static_cast<Asked*>(data);
            GError* error = nullptr;
            GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (a->generation == a->tree->generation_) {
              if (is_time_out(error)) a->tree->timed_out_ = true;
              Node& target = a->tree->nodes_[a->element];
              GVariant** slot = a->which == 0 ? &target.properties : a->which == 1 ? &target.role : &target.states;
              *slot = v;
              v = nullptr;
              --target.waiting;
            }
            if (v) g_variant_unref(v);
            g_clear_error(&error);
            delete a;
          },
          new Asked{this, generation_, e, which});
    };
    send(0, properties_iface, "GetAll", g_variant_new("(s)", accessible_iface));
    if (with_states_ || !texts_.contains(n.bus)) send(1, accessible_iface, "GetRole", nullptr);
    if (with_states_) send(2, accessible_iface, "GetState", nullptr);
  }
  g_main_context_pop_thread_default(context_);
}

// The element once its answers are in (each call ends by its time-out at the latest).
AtspiTree::Node& AtspiTree::answered(Element e) {
  if (!nodes_.at(e).asked) ask({e});
  while (nodes_[e].waiting > 0) g_main_context_iteration(context_, TRUE);
  return nodes_[e];
}

std::string AtspiTree::property(Element e, const char* name) {
  Node& n = answered(e);
  if (!n.properties || !g_variant_is_of_type(n.properties, G_VARIANT_TYPE("(a{sv})"))) return {};
  GVariant* all = g_variant_get_child_value(n.properties, 0);
  GVariant* v = g_variant_lookup_value(all, name, G_VARIANT_TYPE_STRING);
  std::string out = v ? g_variant_get_string(v, nullptr) : "";
  if (v) g_variant_unref(v);
  g_variant_unref(all);
  return out;
}

std::optional<std::vector<privacy::ElementTree::Element>> AtspiTree::windows_of(std::int32_t pid) {
  if (nodes_.empty()) deadline_ = std::chrono::steady_clock::now() + privacy::max_walk_time;
  if (pid <= 0 || !connect()) return std::nullopt;
  Reply apps = call(bus_, "org.a11y.atspi.Registry", root_path, accessible_iface, "GetChildren", nullptr, time_left_ms(),
                    &timed_out_);
  if (!apps.is("(a(so))")) return std::nullopt;
  std::optional<std::vector<Element>> out;
  GVariantIter* it = nullptr;
  g_variant_get(apps.v, "(a(so))", &it);
  const gchar *bus, *path;
  while (g_variant_iter_loop(it, "(&s&o)", &bus, &path)) {
    Reply owner = call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "GetConnectionUnixProcessID", g_variant_new("(s)", bus), time_left_ms(), &timed_out_);
    guint32 owner_pid = 0;
    if (!owner.is("(u)")) continue;
    g_variant_get(owner.v, "(u)", &owner_pid);
    if (static_cast<std::int32_t>(owner_pid) != pid) continue;
    if (!out) out.emplace();
    link_directly(bus, pid);
    if (!with_states_)
      if (auto fields = text_fields(bus)) texts_[bus] = std::move(*fields);
    for (const Element w : children(node(bus, path))) out->push_back(w);
  }
  g_variant_iter_free(it);
  return out;
}

std::vector<std::string> AtspiTree::texts(Element e) {
  std::vector<std::string> out;
  const Node& n = answered(e);
  bool field = false;
  if (auto t = texts_.find(n.bus); t != texts_.end()) {
    field = t->second.contains(n.bus + '\n' + n.path);
  } else if (n.role && g_variant_is_of_type(n.role, G_VARIANT_TYPE("(u)"))) {
    guint32 role = 0;
    g_variant_get(n.role, "(u)", &role);
    field = role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_ENTRY;
  }
  // A text field's value; a password field's never.
  if (field) {
    const Route to = route(n.bus);
    Reply r = call(to.connection, to.destination, n.path, "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", 0, -1),
                   time_left_ms(), &timed_out_);
    if (r.is("(s)")) {
      const gchar* value = nullptr;
      g_variant_get(r.v, "(&s)", &value);
      if (*value) out.emplace_back(value);
    }
  }
  for (const char* name : {"Name", "Description"})
    if (auto t = property(e, name); !t.empty()) out.push_back(std::move(t));
  return out;
}

std::optional<geometry::Rect> AtspiTree::frame(Element e) {
  const Node& n = nodes_.at(e);
  const Route to = route(n.bus);
  Reply r = call(to.connection, to.destination, n.path, "org.a11y.atspi.Component", "GetExtents",
                 g_variant_new("(u)", static_cast<guint32>(ATSPI_COORD_TYPE_SCREEN)), time_left_ms(), &timed_out_);
  if (!r.is("((iiii))")) return std::nullopt;
  gint32 x = 0, y = 0, w = 0, h = 0;
  g_variant_get(r.v, "((iiii))", &x, &y, &w, &h);
  if (w < 0 || h < 0) return std::nullopt;
  return geometry::Rect{static_cast<double>(x), static_cast<double>(y), static_cast<double>(w), static_cast<double>(h)};
}

std::optional<privacy::ElementTree::Element> AtspiTree::parent(Element e) {
  if (nodes_.at(e).parent) return nodes_[e].parent;
  const Node& n = answered(e);
  if (!n.properties || !g_variant_is_of_type(n.properties, G_VARIANT_TYPE("(a{sv})"))) return std::nullopt;
  GVariant* all = g_variant_get_child_value(n.properties, 0);
  GVariant* v = g_variant_lookup_value(all, "Parent", G_VARIANT_TYPE("(so)"));
  std::optional<Element> out;
  if (v) {
    const gchar *bus, *path;
    g_variant_get(v, "(&s&o)", &bus, &path);
    if (std::string_view(path) != null_path) out = node(bus, path);
    g_variant_unref(v);
  }
  g_variant_unref(all);
  if (out) nodes_[e].parent = out;
  return out;
}

std::vector<privacy::ElementTree::Element> AtspiTree::children(Element e) {
  if (nodes_.at(e).children) return *nodes_[e].children;
  std::vector<Element> out;
  // An element that says it has none is not asked.
  bool none = false;
  if (const Node& n = answered(e); n.properties && g_variant_is_of_type(n.properties, G_VARIANT_TYPE("(a{sv})"))) {
    GVariant* all = g_variant_get_child_value(n.properties, 0);
    gint32 count = -1;
    none = g_variant_lookup(all, "ChildCount", "i", &count) && count == 0;
    g_variant_unref(all);
  }
  if (!none) {
    const Node n = nodes_[e];
    const Route to = route(n.bus);
    Reply r = call(to.connection, to.destination, n.path, accessible_iface, "GetChildren", nullptr, time_left_ms(),
                   &timed_out_);
    if (r.is("(a(so))")) {
      GVariantIter* it = nullptr;
      g_variant_get(r.v, "(a(so))", &it);
      const gchar *bus, *path;
      while (g_variant_iter_loop(it, "(&s&o)", &bus, &path)) {
        // More than a walk may read fails it anyway: no more are asked for.
        if (out.size() > privacy::max_elements) break;
        const Element c = node(bus, path);
        nodes_[c].parent = e;
        out.push_back(c);
      }
      g_variant_iter_free(it);
    }
  }
  nodes_[e].children = out;
  ask(out);
  return out;
}

std::optional<bool> AtspiTree::focus_is_password(std::int32_t pid) {
  forget();
  with_states_ = true;
  auto roots = windows_of(pid);
  std::optional<bool> found;
  std::deque<Element> queue;
  if (roots) queue.assign(roots->begin(), roots->end());
  std::size_t read = 0;
  while (!queue.empty()) {
    if (++read > privacy::max_elements || std::chrono::steady_clock::now() > deadline_) break;
    const Element e = queue.front();
    queue.pop_front();
    if (const Node& n = answered(e); has_state(n.states, ATSPI_STATE_FOCUSED)) {
      guint32 role = 0;
      if (n.role && g_variant_is_of_type(n.role, G_VARIANT_TYPE("(u)"))) g_variant_get(n.role, "(u)", &role);
      found = role == ATSPI_ROLE_PASSWORD_TEXT;
      break;
    }
    for (const Element c : children(e)) queue.push_back(c);
  }
  forget();
  return found;
}

}  // namespace tovelo_control::x11
