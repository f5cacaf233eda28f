#pragma once
// The two macOS permissions that screen control needs.

#include <string>

#include "common/json/reader.hpp"

namespace core::control {

struct Permissions {
  bool screen = false;         // screen recording allowed
  bool accessibility = false;  // trusted for accessibility
  bool operator==(const Permissions&) const = default;

  // {"screen":…,"accessibility":…}
  static void serialize(std::string& out, bool screen, bool accessibility);
  void serialize(std::string& out) const { serialize(out, screen, accessibility); }
  // Both members required; others skipped. For use inside a json::read callback.
  static Permissions read(tovelo_common::json::Reader& r);
};

}  // namespace core::control
