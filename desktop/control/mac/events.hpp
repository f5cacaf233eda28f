#pragma once
// What the macOS layer writes into the events it synthesises and what its event tap watches,
// kept as shared code: the tag of the app's own events, the modifier flags and the tap's mask.

#include <cstdint>

#include "control/keys/keys.hpp"

namespace tovelo_control::mac {

// "TVLX", the first letter in the most significant byte; in the user-data field (42) of every event.
inline constexpr std::uint32_t event_tag = (std::uint32_t{'T'} << 24) | (std::uint32_t{'V'} << 16) |
                                           (std::uint32_t{'L'} << 8) | std::uint32_t{'X'};
inline constexpr int user_data_field = 42;

// Left and right mouse down, key down and other mouse down.
inline constexpr std::uint64_t tap_mask = (1u << 1) | (1u << 3) | (1u << 10) | (1u << 25);

constexpr std::uint64_t event_flags(const keys::Modifiers& m) {
  return (m.shift ? 0x00020000u : 0u) | (m.ctrl ? 0x00040000u : 0u) | (m.alt ? 0x00080000u : 0u) |
         (m.cmd ? 0x00100000u : 0u);
}

}  // namespace tovelo_control::mac
