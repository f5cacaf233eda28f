#pragma once
// The connection to the service as the screens see it, and why it is down.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/clock/clock.hpp"
#include "common/generated/protocol/words.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"

namespace core::session {

struct TroubleKind {
  enum Value : std::uint8_t { unreachable, refused, timeout, tls, rejected, dropped, token, crashed };
  static constexpr std::array<std::string_view, 8> words{"unreachable", "refused", "timeout", "tls",
                                                         "rejected",    "dropped", "token",   "crashed"};
  TOVELO_WORD_TYPE(TroubleKind)
  // The fixed sentence shown to the user for this kind.
  std::string_view reason() const;
};

struct ConnectionTrouble {
  TroubleKind kind;
  std::string reason;
  std::optional<std::string> detail;
  std::uint32_t attempts = 0;
  std::optional<std::uint64_t> next_try_in_ms;
  std::optional<std::int64_t> next_try_at_ms;
  bool operator==(const ConnectionTrouble&) const = default;

  // The record for `kind`; with a wait, the next try is `wait` from the clock's wall time.
  static ConnectionTrouble new_(TroubleKind kind, std::optional<std::string> detail, std::uint32_t attempts,
                                std::optional<std::chrono::nanoseconds> wait,
                                const tovelo_common::clock::Clock& clock = *tovelo_common::clock::system_clock());

  void serialize(std::string& out) const;
  // The value of the member "trouble": the object with its members in written order, or null when
  // there is none.
  static nlohmann::ordered_json to_json_value(const std::optional<ConnectionTrouble>& trouble);
};

struct ConnectionState {
  struct Offline {
    std::optional<ConnectionTrouble> trouble;
    bool operator==(const Offline&) const = default;
  };
  struct SignedOut {
    bool operator==(const SignedOut&) const = default;
  };
  struct Connecting {
    std::optional<ConnectionTrouble> trouble;
    bool operator==(const Connecting&) const = default;
  };
  struct Online {
    bool operator==(const Online&) const = default;
  };
  struct Blocked {
    std::string code;
    std::string message;
    bool operator==(const Blocked&) const = default;
  };

  using Variant = std::variant<Offline, SignedOut, Connecting, Online, Blocked>;
  Variant value;

  template <class T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, ConnectionState>)
  ConnectionState(T&& state) : value(std::forward<T>(state)) {}
  ConnectionState() : value(Offline{}) {}

  bool operator==(const ConnectionState&) const = default;

  // "offline", "signed_out", "connecting", "online" or "blocked".
  std::string_view word() const;
  // Appends the state's object: {"state":…} and its members.
  void serialize(std::string& out) const;
  // The same object as a value, its members in written order.
  nlohmann::ordered_json to_json_value() const;
};

// Writes the member "connection" with the state's object.
void serialize_connection(tovelo_common::json::ObjectWriter& w, const ConnectionState& state);

}  // namespace core::session
