// The accessibility tree is read over private D-Bus connections of the reader's own (libdbus,
// used only from the control worker's thread): so nothing is shared with the toolkit's
// accessibility bridge in this process (libatspi keeps one process-wide connection, locks none of
// its state and runs its handlers from the GTK main loop).
// A page of thousands of elements must be read within the walk's bound, so no call waits for the
// last: the children of an element are asked for their names all at once as soon as they are
// known, and the text fields of an app (whose values are read) come from one search of its
// collection interface, where it has one, instead of one role call per element. The connection
// is driven on this thread alone, without a worker thread and a main loop between each answer
// and the walk: that hand-over cost more than the app's own work per element.
// An app that offers a link of its own (the toolkit's bridge does, on a socket in the user's
// runtime folder) is read over that link instead of through the bus daemon, once the process at
// its other end is known to be the app's.
// Every call's time-out is the time left of the walk's bound, so a hung app cannot hold the
// control worker past it.
#include <atspi/atspi-constants.h>
#include <dbus/dbus.h>
#include <sys/socket.h>
#include <sys/stat.h>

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

// An answer (or the error that came instead), released with it.
struct Reply {
  DBusMessage* m = nullptr;
  explicit Reply(DBusMessage* r) : m(r) {}
  Reply(Reply&& o) noexcept : m(o.m) { o.m = nullptr; }
  Reply(const Reply&) = delete;
  ~Reply() {
    if (m) dbus_message_unref(m);
  }
  // Whether it is an answer whose arguments have this signature.
  bool is(const char* signature) const {
    return m && dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_METHOD_RETURN && dbus_message_has_signature(m, signature);
  }
  // Whether no answer came: in time, or at all, as when the app's link closed under way.
  bool missed() const {
    return !m || (dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_ERROR &&
                  (dbus_message_is_error(m, DBUS_ERROR_NO_REPLY) || dbus_message_is_error(m, DBUS_ERROR_TIMEOUT) ||
                   dbus_message_is_error(m, DBUS_ERROR_DISCONNECTED)));
  }
};

DBusMessage* method(const char* bus, const std::string& path, const char* iface, const char* name) {
  DBusMessage* m = dbus_message_new_method_call(bus, path.c_str(), iface, name);
  if (m) dbus_message_set_auto_start(m, FALSE);
  return m;
}

Reply take(DBusConnection* c, DBusPendingCall*& p, bool* missed);

// Sends `m` (taken) and waits for its answer at most `timeout_ms`; `missed` is set when none came.
Reply call(DBusConnection* c, DBusMessage* m, int timeout_ms, bool* missed = nullptr) {
  DBusPendingCall* pending = nullptr;
  if (m && c && dbus_connection_send_with_reply(c, m, &pending, timeout_ms) && pending) {
    dbus_message_unref(m);
    bool none = false;
    Reply r = take(c, pending, &none);
    if (missed && none) *missed = true;
    return r;
  }
  if (m) dbus_message_unref(m);
  if (missed) *missed = true;
  return Reply{nullptr};
}

void append_string(DBusMessage* m, const char* s) { dbus_message_append_args(m, DBUS_TYPE_STRING, &s, DBUS_TYPE_INVALID); }

// The first argument as a string; nothing when it is none.
std::optional<std::string> string_of(const Reply& r) {
  if (!r.is("s")) return std::nullopt;
  const char* s = nullptr;
  if (!dbus_message_get_args(r.m, nullptr, DBUS_TYPE_STRING, &s, DBUS_TYPE_INVALID)) return std::nullopt;
  return std::string(s);
}

// (so) at `it`.
std::pair<std::string, std::string> reference(DBusMessageIter* it) {
  DBusMessageIter s;
  dbus_message_iter_recurse(it, &s);
  const char *bus = "", *path = "";
  dbus_message_iter_get_basic(&s, &bus);
  dbus_message_iter_next(&s);
  dbus_message_iter_get_basic(&s, &path);
  return {bus, path};
}

// The references of an a(so) answer.
std::optional<std::vector<std::pair<std::string, std::string>>> references(const Reply& r) {
  if (!r.is("a(so)")) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> out;
  DBusMessageIter it, a;
  dbus_message_iter_init(r.m, &it);
  dbus_message_iter_recurse(&it, &a);
  for (; dbus_message_iter_get_arg_type(&a) == DBUS_TYPE_STRUCT; dbus_message_iter_next(&a)) out.push_back(reference(&a));
  return out;
}

std::optional<std::uint32_t> unsigned_of(const Reply& r) {
  if (!r.is("u")) return std::nullopt;
  dbus_uint32_t u = 0;
  dbus_message_get_args(r.m, nullptr, DBUS_TYPE_UINT32, &u, DBUS_TYPE_INVALID);
  return u;
}

std::vector<std::uint32_t> words_of(const Reply& r) {
  std::vector<std::uint32_t> out;
  if (!r.is("au")) return out;
  DBusMessageIter it, a;
  dbus_message_iter_init(r.m, &it);
  dbus_message_iter_recurse(&it, &a);
  for (; dbus_message_iter_get_arg_type(&a) == DBUS_TYPE_UINT32; dbus_message_iter_next(&a)) {
    dbus_uint32_t w = 0;
    dbus_message_iter_get_basic(&a, &w);
    out.push_back(w);
  }
  return out;
}

bool has_state(const std::vector<std::uint32_t>& words, AtspiStateType s) {
  const auto bit = static_cast<unsigned>(s);
  return bit / 32 < words.size() && ((words[bit / 32] >> (bit % 32)) & 1U);
}

// Opens a private connection at `address`, registered on it when it is a bus; none for an
// address that would start a bus.
DBusConnection* open_link(const std::string& address, bool bus) {
  if (address.empty() || address.starts_with("autolaunch:")) return nullptr;
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* c = dbus_connection_open_private(address.c_str(), &error);
  dbus_error_free(&error);
  if (!c) return nullptr;
  dbus_connection_set_exit_on_disconnect(c, FALSE);
  if (bus && !dbus_bus_register(c, &error)) {
    dbus_error_free(&error);
    dbus_connection_close(c);
    dbus_connection_unref(c);
    return nullptr;
  }
  return c;
}

void close_link(DBusConnection* c) {
  if (!c) return;
  dbus_connection_close(c);
  dbus_connection_unref(c);
}

// The answer to a call sent ahead, once it came (each call ends by its time-out at the latest).
// What has come on the connection is handed to its calls first: a wait looks for its answer
// among the messages not yet handed over, one by one, which grows with every answer read ahead.
Reply take(DBusConnection* c, DBusPendingCall*& p, bool* missed) {
  while (dbus_connection_get_dispatch_status(c) == DBUS_DISPATCH_DATA_REMAINS) dbus_connection_dispatch(c);
  if (!dbus_pending_call_get_completed(p)) dbus_pending_call_block(p);
  Reply r{dbus_pending_call_steal_reply(p)};
  dbus_pending_call_unref(p);
  p = nullptr;
  if (r.missed()) *missed = true;
  return r;
}

// Drops what came without being waited for (answers to calls given up, the bus's signals).
void drain(DBusConnection* c) {
  if (!c || !dbus_connection_get_is_connected(c)) return;
  dbus_connection_read_write(c, 0);
  while (dbus_connection_dispatch(c) == DBUS_DISPATCH_DATA_REMAINS) {
  }
}

}  // namespace

AtspiTree::AtspiTree() = default;

AtspiTree::~AtspiTree() {
  forget();
  for (auto& [name, link] : direct_) close_link(link);
  close_link(bus_);
}

// The accessibility bus's address from the environment or from the session bus, which starts the
// accessibility bus when none runs yet (as every client of it does). No session bus is started
// for it (no autolaunch). A bus that cannot be reached fails at once, and is tried again at the
// next call.
bool AtspiTree::connect() {
  if (bus_ && dbus_connection_get_is_connected(bus_)) return true;
  close_link(bus_);
  bus_ = nullptr;
  // Bus names are the old bus's.
  for (auto& [name, link] : direct_) close_link(link);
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
      if (struct stat st{}; ::stat(socket.c_str(), &st) == 0) session = "unix:path=" + socket;
    }
    DBusConnection* s = open_link(session, true);
    if (!s) return false;
    DBusMessage* m = dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
    if (auto got = string_of(call(s, m, time_left_ms()))) address = *got;
    close_link(s);
  }
  bus_ = open_link(address, true);
  return bus_ != nullptr;
}

int AtspiTree::time_left_ms() const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 1, privacy::max_walk_time.count()));
}

void AtspiTree::forget() {
  for (auto& n : nodes_)
    for (DBusPendingCall* p : {n.properties, n.role, n.states})
      if (p) {
        dbus_pending_call_cancel(p);
        dbus_pending_call_unref(p);
      }
  nodes_.clear();
  index_.clear();
  texts_.clear();
  timed_out_ = false;
  with_states_ = false;
  drain(bus_);
  for (auto& [name, link] : direct_) drain(link);
}

AtspiTree::Route AtspiTree::route(const std::string& bus) const {
  if (auto it = direct_.find(bus); it != direct_.end()) return {it->second, nullptr};
  return {bus_, bus.c_str()};
}

DBusMessage* AtspiTree::to(const Node& n, const char* iface, const char* name) const {
  const Route r = route(n.bus);
  return method(r.destination, n.path, iface, name);
}

// Opens the link that the app on `bus` (of process `pid`) offers, where it offers one on a socket
// whose other end is that process; the app is read over the bus otherwise.
void AtspiTree::link_directly(const std::string& bus, std::int32_t pid) {
  if (auto it = direct_.find(bus); it != direct_.end()) {
    if (dbus_connection_get_is_connected(it->second)) return;
    close_link(it->second);
    direct_.erase(it);
  }
  const auto address = string_of(call(
      bus_, method(bus.c_str(), root_path, "org.a11y.atspi.Application", "GetApplicationBusAddress"), time_left_ms(),
      &timed_out_));
  if (!address || !address->starts_with("unix:path=")) return;
  DBusConnection* link = open_link(*address, false);
  if (!link) return;
  // The process at the socket's other end, from the kernel.
  int fd = -1;
  ucred peer{};
  socklen_t size = sizeof peer;
  if (!dbus_connection_get_socket(link, &fd) || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
      peer.pid != pid) {
    close_link(link);
    return;
  }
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
  Node root;
  root.bus = bus;
  root.path = root_path;
  DBusMessage* m = to(root, "org.a11y.atspi.Collection", "GetMatches");
  if (!m) return std::nullopt;
  // The rule ((states, how), (attributes, how), (roles, how), (interfaces, how), invert), then the
  // order, how many (all) and whether to go past other apps' parts.
  dbus_int32_t bits[4] = {};
  for (const AtspiRole r : {ATSPI_ROLE_TEXT, ATSPI_ROLE_ENTRY}) bits[r / 32] |= static_cast<dbus_int32_t>(1U << (r % 32));
  DBusMessageIter it, rule, a;
  dbus_message_iter_init_append(m, &it);
  dbus_message_iter_open_container(&it, DBUS_TYPE_STRUCT, nullptr, &rule);
  const auto ints = [&](const dbus_int32_t* v, int n) {
    dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, "i", &a);
    for (int i = 0; i < n; ++i) dbus_message_iter_append_basic(&a, DBUS_TYPE_INT32, &v[i]);
    dbus_message_iter_close_container(&rule, &a);
  };
  const auto how = [&](dbus_int32_t h) { dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &h); };
  ints(nullptr, 0);
  how(ATSPI_Collection_MATCH_ALL);
  dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, "{ss}", &a);
  dbus_message_iter_close_container(&rule, &a);
  how(ATSPI_Collection_MATCH_ALL);
  ints(bits, 4);
  how(ATSPI_Collection_MATCH_ANY);
  dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, "s", &a);
  dbus_message_iter_close_container(&rule, &a);
  how(ATSPI_Collection_MATCH_ALL);
  dbus_bool_t no = FALSE, yes = TRUE;
  dbus_message_iter_append_basic(&rule, DBUS_TYPE_BOOLEAN, &no);
  dbus_message_iter_close_container(&it, &rule);
  dbus_uint32_t order = ATSPI_Collection_SORT_ORDER_CANONICAL;
  dbus_int32_t all = 0;
  dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &order);
  dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &all);
  dbus_message_iter_append_basic(&it, DBUS_TYPE_BOOLEAN, &yes);
  auto found = references(call(route(bus).connection, m, time_left_ms(), &timed_out_));
  if (!found) return std::nullopt;
  std::unordered_set<std::string> out;
  for (const auto& [b, path] : *found) out.insert(b + '\n' + path);
  return out;
}

// Sends the calls for the elements' properties (and roles and states, where needed) at once.
void AtspiTree::ask(const std::vector<Element>& elements) {
  for (const Element e : elements) {
    Node& n = nodes_.at(e);
    if (n.asked) continue;
    n.asked = true;
    DBusConnection* c = route(n.bus).connection;
    const auto send = [&](DBusPendingCall*& slot, DBusMessage* m) {
      if (!c || !m || !dbus_connection_send_with_reply(c, m, &slot, time_left_ms())) slot = nullptr;
      if (m) dbus_message_unref(m);
      // No call left is a missed answer.
      if (!slot) timed_out_ = true;
    };
    DBusMessage* all = to(n, properties_iface, "GetAll");
    if (all) append_string(all, accessible_iface);
    send(n.properties, all);
    if (with_states_ || !texts_.contains(n.bus)) send(n.role, to(n, accessible_iface, "GetRole"));
    if (with_states_) send(n.states, to(n, accessible_iface, "GetState"));
  }
  // Out as far as the socket takes them now, without waiting; the rest go while answers are
  // awaited, within their time-outs.
  if (bus_) dbus_connection_read_write(bus_, 0);
  for (auto& [name, link] : direct_) dbus_connection_read_write(link, 0);
}

// The element once its answers are in, read.
AtspiTree::Node& AtspiTree::answered(Element e) {
  if (!nodes_.at(e).asked) ask({e});
  Node& n = nodes_[e];
  DBusConnection* c = route(n.bus).connection;
  if (n.properties) {
    Reply r = take(c, n.properties, &timed_out_);
    if (r.is("a{sv}")) {
      DBusMessageIter it, a;
      dbus_message_iter_init(r.m, &it);
      dbus_message_iter_recurse(&it, &a);
      for (; dbus_message_iter_get_arg_type(&a) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&a)) {
        DBusMessageIter entry, v;
        dbus_message_iter_recurse(&a, &entry);
        const char* key = "";
        dbus_message_iter_get_basic(&entry, &key);
        dbus_message_iter_next(&entry);
        dbus_message_iter_recurse(&entry, &v);
        const int type = dbus_message_iter_get_arg_type(&v);
        const std::string_view k(key);
        if ((k == "Name" || k == "Description") && type == DBUS_TYPE_STRING) {
          const char* s = "";
          dbus_message_iter_get_basic(&v, &s);
          (k == "Name" ? n.name : n.description) = s;
        } else if (k == "ChildCount" && type == DBUS_TYPE_INT32) {
          dbus_int32_t count = -1;
          dbus_message_iter_get_basic(&v, &count);
          n.child_count = count;
        } else if (k == "Parent" && type == DBUS_TYPE_STRUCT) {
          n.parent_reference = reference(&v);
        }
      }
    }
  }
  if (n.role) n.role_value = unsigned_of(take(c, n.role, &timed_out_));
  if (n.states) n.state_words = words_of(take(c, n.states, &timed_out_));
  return n;
}

std::optional<std::vector<privacy::ElementTree::Element>> AtspiTree::windows_of(std::int32_t pid) {
  if (nodes_.empty()) deadline_ = std::chrono::steady_clock::now() + privacy::max_walk_time;
  if (pid <= 0 || !connect()) return std::nullopt;
  const auto apps = references(
      call(bus_, method("org.a11y.atspi.Registry", root_path, accessible_iface, "GetChildren"), time_left_ms(), &timed_out_));
  if (!apps) return std::nullopt;
  std::optional<std::vector<Element>> out;
  for (const auto& [bus, path] : *apps) {
    DBusMessage* m = method("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "GetConnectionUnixProcessID");
    if (m) append_string(m, bus.c_str());
    const auto owner = unsigned_of(call(bus_, m, time_left_ms(), &timed_out_));
    if (!owner || static_cast<std::int32_t>(*owner) != pid) continue;
    if (!out) out.emplace();
    link_directly(bus, pid);
    if (!with_states_)
      if (auto fields = text_fields(bus)) texts_[bus] = std::move(*fields);
    for (const Element w : children(node(bus, path))) out->push_back(w);
  }
  return out;
}

std::vector<std::string> AtspiTree::texts(Element e) {
  std::vector<std::string> out;
  const Node& n = answered(e);
  bool field = false;
  if (auto t = texts_.find(n.bus); t != texts_.end())
    field = t->second.contains(n.bus + '\n' + n.path);
  else if (n.role_value)
    field = *n.role_value == ATSPI_ROLE_TEXT || *n.role_value == ATSPI_ROLE_ENTRY;
  // A text field's value; a password field's never. It is asked up to its length where the app
  // tells it: some toolkits answer the whole text (up to -1) with nothing.
  if (field) {
    dbus_int32_t from = 0, until = -1;
    DBusMessage* count = to(n, properties_iface, "Get");
    if (count) {
      const char *iface = "org.a11y.atspi.Text", *name = "CharacterCount";
      dbus_message_append_args(count, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    }
    if (Reply r = call(route(n.bus).connection, count, time_left_ms(), &timed_out_); r.is("v")) {
      DBusMessageIter it, v;
      dbus_message_iter_init(r.m, &it);
      dbus_message_iter_recurse(&it, &v);
      if (dbus_message_iter_get_arg_type(&v) == DBUS_TYPE_INT32) dbus_message_iter_get_basic(&v, &until);
    }
    if (until != 0) {
      DBusMessage* m = to(n, "org.a11y.atspi.Text", "GetText");
      if (m) dbus_message_append_args(m, DBUS_TYPE_INT32, &from, DBUS_TYPE_INT32, &until, DBUS_TYPE_INVALID);
      if (auto value = string_of(call(route(n.bus).connection, m, time_left_ms(), &timed_out_)); value && !value->empty())
        out.push_back(std::move(*value));
    }
  }
  for (const std::string* t : {&nodes_[e].name, &nodes_[e].description})
    if (!t->empty()) out.push_back(*t);
  return out;
}

std::optional<geometry::Rect> AtspiTree::frame(Element e) {
  const Node& n = nodes_.at(e);
  DBusMessage* m = to(n, "org.a11y.atspi.Component", "GetExtents");
  dbus_uint32_t screen = ATSPI_COORD_TYPE_SCREEN;
  if (m) dbus_message_append_args(m, DBUS_TYPE_UINT32, &screen, DBUS_TYPE_INVALID);
  Reply r = call(route(n.bus).connection, m, time_left_ms(), &timed_out_);
  if (!r.is("(iiii)")) return std::nullopt;
  DBusMessageIter it, s;
  dbus_message_iter_init(r.m, &it);
  dbus_message_iter_recurse(&it, &s);
  dbus_int32_t v[4] = {};
  for (auto& x : v) {
    dbus_message_iter_get_basic(&s, &x);
    dbus_message_iter_next(&s);
  }
  if (v[2] < 0 || v[3] < 0) return std::nullopt;
  return geometry::Rect{static_cast<double>(v[0]), static_cast<double>(v[1]), static_cast<double>(v[2]),
                        static_cast<double>(v[3])};
}

std::optional<privacy::ElementTree::Element> AtspiTree::parent(Element e) {
  if (nodes_.at(e).parent) return nodes_[e].parent;
  const Node& n = answered(e);
  if (!n.parent_reference || n.parent_reference->second == null_path) return std::nullopt;
  const auto [bus, path] = *n.parent_reference;
  const Element p = node(bus, path);
  nodes_[e].parent = p;
  return p;
}

std::vector<privacy::ElementTree::Element> AtspiTree::children(Element e) {
  if (nodes_.at(e).children) return *nodes_[e].children;
  std::vector<Element> out;
  // An element that says it has none is not asked.
  if (answered(e).child_count != 0) {
    const Node& n = nodes_[e];
    const std::string bus = n.bus;
    if (auto found = references(call(route(bus).connection, to(n, accessible_iface, "GetChildren"), time_left_ms(), &timed_out_)))
      for (const auto& [b, path] : *found) {
        // More than a walk may read fails it anyway: no more are asked for.
        if (out.size() > privacy::max_elements) break;
        const Element c = node(b, path);
        nodes_[c].parent = e;
        out.push_back(c);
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
    if (const Node& n = answered(e); has_state(n.state_words, ATSPI_STATE_FOCUSED)) {
      found = n.role_value.value_or(0) == ATSPI_ROLE_PASSWORD_TEXT;
      break;
    }
    for (const Element c : children(e)) queue.push_back(c);
  }
  forget();
  return found;
}

}  // namespace tovelo_control::x11
