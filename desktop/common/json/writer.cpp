/*
 * Builds compact JSON by appending to a string the caller owns. `write_value` walks a free-form
 * value recursively and sends strings and object keys through `write_string`, where the escaping
 * is done. `ObjectWriter` writes a record on top of the same helpers: the constructor opens the
 * object, `key` adds comma and name, a value follows, and `end` closes it. Nothing checks that
 * order, so the caller must keep it.
 */
#include "common/json/writer.hpp"

#include <charconv>
#include <cmath>

#include "common/text/utf8.hpp"

namespace tovelo_common::json {

namespace {

constexpr char hex[] = "0123456789abcdef";

}  // namespace

void write_string(std::string& out, std::string_view s) {
  out.push_back('"');
  // Read as unsigned: with a signed char, bytes from 0x80 up would be negative and fail the range
  // tests below.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t start = i;
    while (i < n && p[i] >= 0x20 && p[i] != '"' && p[i] != '\\' && p[i] < 0x80) ++i;
    out.append(s.data() + start, i - start);
    if (i >= n) break;
    unsigned char c = p[i];
    if (c >= 0x80) {
      std::size_t len = text::utf8_sequence_length(s.substr(i));
      // Length 0 means no valid sequence starts here. Only this byte is replaced, so valid text
      // right after it is kept.
      if (len == 0) {
        out.append("\xEF\xBF\xBD");
        ++i;
      } else {
        out.append(s.data() + i, len);
        i += len;
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        out.append("\\u00");
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xF]);
    }
  }
  out.push_back('"');
}

namespace {

// Without a precision, `to_chars` gives the shortest text that reads back as the same double,
// which fits in 32 bytes. 1.0 comes out as "1" and gets ".0"; 1e+300 has an "e" and stays. JSON
// has no NaN or infinity, hence null.
void write_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out.append("null");
    return;
  }
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string_view t(buf, static_cast<std::size_t>(r.ptr - buf));
  out.append(t);
  // Keep a float a float when read back.
  if (t.find_first_of(".eE") == std::string_view::npos) out.append(".0");
}

}  // namespace

void write_value(std::string& out, const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded: out.append("null"); break;
    case T::boolean: out.append(v.get<bool>() ? "true" : "false"); break;
    case T::number_integer: out.append(std::to_string(v.get<std::int64_t>())); break;
    case T::number_unsigned: out.append(std::to_string(v.get<std::uint64_t>())); break;
    case T::number_float: write_double(out, v.get<double>()); break;
    case T::string: write_string(out, v.get_ref<const std::string&>()); break;
    case T::binary: out.append("null"); break;
    case T::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.get_ref<const nlohmann::json::array_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        write_value(out, e);
      }
      out.push_back(']');
      break;
    }
    case T::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, e] : v.get_ref<const nlohmann::json::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, k);
        out.push_back(':');
        write_value(out, e);
      }
      out.push_back('}');
      break;
    }
  }
}

std::string to_compact(const nlohmann::json& v) {
  std::string out;
  write_value(out, v);
  return out;
}

// The returned buffer ends in ":", so exactly one value must be appended before the next member or
// `end`.
std::string& ObjectWriter::key(std::string_view k) {
  if (!first_) out_.push_back(',');
  first_ = false;
  write_string(out_, k);
  out_.push_back(':');
  return out_;
}

ObjectWriter& ObjectWriter::field(std::string_view k, std::string_view text) {
  write_string(key(k), text);
  return *this;
}
ObjectWriter& ObjectWriter::field(std::string_view k, bool b) {
  key(k).append(b ? "true" : "false");
  return *this;
}
ObjectWriter& ObjectWriter::field(std::string_view k, std::int64_t n) {
  key(k).append(std::to_string(n));
  return *this;
}
ObjectWriter& ObjectWriter::field(std::string_view k, std::uint64_t n) {
  key(k).append(std::to_string(n));
  return *this;
}
ObjectWriter& ObjectWriter::field(std::string_view k, double d) {
  write_double(key(k), d);
  return *this;
}
ObjectWriter& ObjectWriter::null_field(std::string_view k) {
  key(k).append("null");
  return *this;
}
ObjectWriter& ObjectWriter::json_field(std::string_view k, const nlohmann::json& v) {
  write_value(key(k), v);
  return *this;
}
// The text goes in unchecked: if it is not one complete JSON value, the whole record is malformed.
ObjectWriter& ObjectWriter::raw_field(std::string_view k, std::string_view json_text) {
  key(k).append(json_text);
  return *this;
}

}  // namespace tovelo_common::json
