/*
 * Builds the record of a failed connection and writes the connection state as JSON. Both the
 * trouble and the state have two output forms, text appended to a string and an ordered value,
 * which must keep the same members in the same order. Words and sentences come from fixed tables
 * indexed by the enum value or the variant index, so those orders are tied together.
 */
#include "app/core/session/connection_state.hpp"

#include <algorithm>

namespace core::session {

namespace {

namespace json = tovelo_common::json;

// Indexed by TroubleKind's value, so the sentences must stay in the enum's order: timeout is 2 and
// gets the third one.
constexpr std::array<std::string_view, 8> reasons{
    "The server could not be reached. Check your internet connection.",
    "The server refused the connection.",
    "The server did not answer in time.",
    "A secure connection to the server could not be made.",
    "The server turned the connection away.",
    "The connection to the server dropped.",
    "Your sign-in could not be renewed.",
    "Something went wrong inside the app's connection.",
};

// Indexed by the variant's index, so the order must be that of the alternatives in
// ConnectionState::Variant. Moving one there without moving its word here would report the wrong
// state.
constexpr std::array<std::string_view, 5> state_words{"offline", "signed_out", "connecting", "online", "blocked"};

}  // namespace

std::string_view TroubleKind::reason() const { return reasons[value]; }

// Without a wait both next-try fields stay empty, and the two output forms then leave those
// members out.
ConnectionTrouble ConnectionTrouble::new_(TroubleKind kind, std::optional<std::string> detail, std::uint32_t attempts,
                                          std::optional<std::chrono::nanoseconds> wait,
                                          const tovelo_common::clock::Clock& clock) {
  ConnectionTrouble t;
  t.kind = kind;
  t.reason = std::string(kind.reason());
  t.detail = std::move(detail);
  t.attempts = attempts;
  if (wait) {
    // A negative wait means "try now".
    const std::int64_t ms = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(*wait).count());
    t.next_try_in_ms = static_cast<std::uint64_t>(ms);
    // A wall time before the epoch counts as 0. With a wall time of 1000 ms and a wait of 2.5 s,
    // next_try_in_ms is 2500 and next_try_at_ms is 3500.
    t.next_try_at_ms = std::max<std::int64_t>(0, clock.wall_ms()) + ms;
  }
  return t;
}

void ConnectionTrouble::serialize(std::string& out) const {
  json::ObjectWriter w(out);
  w.field("kind", kind.word());
  w.field("reason", reason);
  if (detail) w.field("detail", *detail);
  w.field("attempts", static_cast<std::uint64_t>(attempts));
  if (next_try_in_ms) w.field("next_try_in_ms", *next_try_in_ms);
  if (next_try_at_ms) w.field("next_try_at_ms", *next_try_at_ms);
  w.end();
}

nlohmann::ordered_json ConnectionTrouble::to_json_value(const std::optional<ConnectionTrouble>& trouble) {
  // The null pointer becomes a JSON null, not an empty object.
  if (!trouble) return nullptr;
  // Members in the order `serialize` writes them.
  nlohmann::ordered_json v = nlohmann::ordered_json::object();
  v["kind"] = trouble->kind.word();
  v["reason"] = trouble->reason;
  if (trouble->detail) v["detail"] = *trouble->detail;
  v["attempts"] = trouble->attempts;
  if (trouble->next_try_in_ms) v["next_try_in_ms"] = *trouble->next_try_in_ms;
  if (trouble->next_try_at_ms) v["next_try_at_ms"] = *trouble->next_try_at_ms;
  return v;
}

std::string_view ConnectionState::word() const { return state_words[value.index()]; }

void ConnectionState::serialize(std::string& out) const {
  json::ObjectWriter w(out);
  w.field("state", word());
  // An Offline or Connecting state without trouble matches no branch, so its object holds "state"
  // alone, as it does for SignedOut and Online.
  if (const auto* s = std::get_if<Offline>(&value); s && s->trouble) {
    s->trouble->serialize(w.key("trouble"));
  } else if (const auto* c = std::get_if<Connecting>(&value); c && c->trouble) {
    c->trouble->serialize(w.key("trouble"));
  } else if (const auto* b = std::get_if<Blocked>(&value)) {
    w.field("code", b->code);
    w.field("message", b->message);
  }
  w.end();
}

nlohmann::ordered_json ConnectionState::to_json_value() const {
  nlohmann::ordered_json v = nlohmann::ordered_json::object();
  v["state"] = word();
  // The same branches as in serialize; a member added to one must be added to the other, or the
  // two forms drift apart.
  if (const auto* s = std::get_if<Offline>(&value); s && s->trouble) {
    v["trouble"] = ConnectionTrouble::to_json_value(s->trouble);
  } else if (const auto* c = std::get_if<Connecting>(&value); c && c->trouble) {
    v["trouble"] = ConnectionTrouble::to_json_value(c->trouble);
  } else if (const auto* b = std::get_if<Blocked>(&value)) {
    v["code"] = b->code;
    v["message"] = b->message;
  }
  return v;
}

void serialize_connection(json::ObjectWriter& w, const ConnectionState& state) { state.serialize(w.key("connection")); }

}  // namespace core::session
