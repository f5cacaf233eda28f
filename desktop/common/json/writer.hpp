#pragma once
// Compact JSON writing: one escaping rule and one writer for every record and value.
//
// Strings: quote and backslash escaped with a backslash; \b \f \n \r \t; other characters below
// 0x20 as \u00XX (lower-case hex); everything else as its UTF-8 bytes (slash and non-ASCII raw).
// Invalid UTF-8 in a text is written with U+FFFD in its place. Free-form values list object
// members in ascending byte order of their keys (the order nlohmann::json keeps them in).

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tovelo_common::json {

void write_string(std::string& out, std::string_view s);
void write_value(std::string& out, const nlohmann::json& v);
std::string to_compact(const nlohmann::json& v);

// Writes one record's members in the order the caller gives them:
//   std::string out; ObjectWriter w(out); w.field("a", 1); w.field("b", "x"); w.end();
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  ObjectWriter& field(std::string_view key, std::string_view text);
  ObjectWriter& field(std::string_view key, const char* text) { return field(key, std::string_view(text)); }
  ObjectWriter& field(std::string_view key, const std::string& text) { return field(key, std::string_view(text)); }
  ObjectWriter& field(std::string_view key, bool b);
  ObjectWriter& field(std::string_view key, std::int64_t n);
  ObjectWriter& field(std::string_view key, std::uint64_t n);
  ObjectWriter& field(std::string_view key, int n) { return field(key, static_cast<std::int64_t>(n)); }
  ObjectWriter& field(std::string_view key, unsigned n) { return field(key, static_cast<std::uint64_t>(n)); }
  ObjectWriter& field(std::string_view key, double d);
  ObjectWriter& null_field(std::string_view key);
  ObjectWriter& json_field(std::string_view key, const nlohmann::json& v);
  // A member whose value is already-written JSON text.
  ObjectWriter& raw_field(std::string_view key, std::string_view json_text);
  // Starts a member and leaves the value to the caller (who appends it to the same buffer).
  std::string& key(std::string_view key);
  void end() { out_.push_back('}'); }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace tovelo_common::json
