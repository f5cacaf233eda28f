/*
 * Turns helper requests, replies and function outcomes into compact JSON text and back. Writing
 * goes through ObjectWriter into one string; reading runs a callback over a json::Reader, whose
 * failures come back as the error of a std::expected. Requests are flat records, while replies and
 * outcomes are tagged objects: find_tag first scans the whole object for its tag, rewinds, and
 * then the branch for that variant reads the members. A reply of type "outcome" nests a runtime
 * outcome, so the reply functions call the runtime ones further down on the same buffer or reader.
 */
#include "common/helper_protocol/helper_protocol.hpp"

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "common/json/writer.hpp"

namespace tovelo_common::helper_protocol {

std::string socket_path() {
  // getenv needs a terminated C string, which a string_view does not promise, so the name is
  // copied into a temporary first.
  if (const char* v = std::getenv(std::string(socket_env).c_str())) return v;
  return std::string(default_socket_path);
}

std::string write_helper_request(const HelperRequest& request) {
  std::string out;
  json::ObjectWriter w(out);
  w.field("version", static_cast<std::uint64_t>(request.version));
  w.field("catalog_dir", request.catalog_dir);
  w.field("scripts_base", request.scripts_base);
  w.field("function", request.function);
  // The reading side refuses params that are not a map, so another kind of value goes out as {}.
  w.json_field("params", request.params.is_object() ? request.params : nlohmann::json::object());
  // This tests the optional, not the JSON inside it: an undo that holds null is still written as
  // "undo":null.
  if (request.undo) w.json_field("undo", *request.undo);
  w.end();
  return out;
}

namespace {

// The order is tied to the case numbers in read_request_field: index 3 is "function", so case 3
// fills q.function. Add or move a name in both places, and in the field list and loop bound of
// read_request.
constexpr std::string_view request_fields[] = {"version", "catalog_dir", "scripts_base", "function", "params", "undo"};

void read_request_field(json::Reader& r, HelperRequest& q, std::size_t i) {
  switch (i) {
    case 0: q.version = r.read_u32(); break;
    case 1: q.catalog_dir = r.read_string(); break;
    case 2: q.scripts_base = r.read_string(); break;
    case 3: q.function = r.read_string(); break;
    case 4:
      // read_value accepts every kind of JSON value, so the kind must be checked before it
      // consumes the text.
      if (r.peek() != json::Token::Object) r.invalid_type("a map");
      q.params = r.read_value();
      break;
    // A null here still fills the optional, so a request read back equals the one written;
    // is_undo() then treats it as an ordinary run.
    case 5: q.undo = r.read_value(); break;
  }
}

HelperRequest read_request(json::Reader& r) {
  HelperRequest q;
  // Exactly one JSON object: the array form of the same fields is refused.
  r.begin_object("struct HelperRequest");
  json::ObjectFields f(r, {"version", "catalog_dir", "scripts_base", "function", "params", "undo"});
  while (auto key = r.next_key()) {
    // Unknown members are passed over, but their values must still be well-formed JSON.
    if (!f.take(*key)) {
      r.skip_value();
      continue;
    }
    for (std::size_t i = 0; i < 6; ++i) {
      if (*key == request_fields[i]) read_request_field(r, q, i);
    }
  }
  // undo is left out of this list because it may be absent. The version number is stored as read,
  // with no range check at this level.
  f.require({"version", "catalog_dir", "scripts_base", "function", "params"});
  return q;
}

// JSON cannot carry a number that is not finite; the writer would silently turn it into null.
bool all_finite(const nlohmann::json& v) {
  // Walks containers recursively and stops at the first infinity or NaN; integers, strings,
  // booleans and null cannot hold one.
  switch (v.type()) {
    case nlohmann::json::value_t::number_float: return std::isfinite(v.get<double>());
    case nlohmann::json::value_t::object:
    case nlohmann::json::value_t::array:
      for (const auto& e : v) {
        if (!all_finite(e)) return false;
      }
      return true;
    default: return true;
  }
}

// Finds the tag member of the object at the reader's position and returns the reader there.
std::size_t find_tag(json::Reader& r, std::string_view tag, std::string_view expected,
                     std::span<const std::string_view> words) {
  // The tag may stand after the members it governs, as in {"code":"x","type":"refused"}, so a
  // first pass finds it and the caller then reads the same object again from `start`.
  const std::size_t start = r.offset();
  r.begin_object(expected);
  std::optional<std::size_t> found;
  while (auto key = r.next_key()) {
    if (*key == tag) {
      if (found) r.fail(fmt::format("duplicate field `{}`", tag));
      found = r.read_word(words);
    } else {
      r.skip_value();
    }
  }
  if (!found) r.fail(fmt::format("missing field `{}`", tag));
  // The loop above ran to the closing brace, so the reader's list of open objects is already back
  // to where it was and the offset is what remains to restore.
  r.seek(start);
  return *found;
}

// The position of a word is the variant number: 0 is "outcome", which read_response tests for, and
// 1 is "refused".
constexpr std::string_view response_words[] = {"outcome", "refused"};

HelperResponse read_response(json::Reader& r) {
  const std::size_t variant = find_tag(r, "type", "internally tagged enum HelperResponse", response_words);
  if (variant == 0) {
    r.begin_object("struct variant HelperResponse::Outcome");
    json::ObjectFields f(r, {"type", "outcome"});
    std::optional<runtime::FunctionOutcome> o;
    while (auto key = r.next_key()) {
      if (!f.take(*key)) {
        r.skip_value();
      } else if (*key == "type") {
        // find_tag has already checked the tag's value; take() has marked it as seen, so here it
        // is just stepped over.
        r.skip_value();
      } else {
        o.emplace(runtime::read_function_outcome(r));
      }
    }
    f.require({"outcome"});
    // Dereferencing is valid because require() throws when "outcome" was missing, and taking that
    // member fills `o`.
    return HelperResponse{HelperResponse::Outcome{std::move(*o)}};
  }
  r.begin_object("struct variant HelperResponse::Refused");
  json::ObjectFields f(r, {"type", "code", "message"});
  HelperResponse::Refused x;
  while (auto key = r.next_key()) {
    if (!f.take(*key)) {
      r.skip_value();
    } else if (*key == "type") {
      r.skip_value();
    } else if (*key == "code") {
      x.code = r.read_string();
    } else {
      x.message = r.read_string();
    }
  }
  f.require({"code", "message"});
  return HelperResponse{std::move(x)};
}

}  // namespace

std::expected<HelperRequest, json::ReadError> read_helper_request(std::string_view text) {
  return json::read(text, read_request);
}

std::expected<std::string, std::string> write_helper_response(const HelperResponse& response) {
  std::string out;
  if (const auto* x = std::get_if<HelperResponse::Refused>(&response.value)) {
    json::ObjectWriter w(out);
    w.field("type", "refused").field("code", x->code).field("message", x->message);
    w.end();
    return out;
  }
  const auto& o = std::get<HelperResponse::Outcome>(response.value);
  // The wrapper is written by hand because the outcome is appended to the same string as a
  // complete object of its own; the closing brace follows once that has succeeded.
  out.append(R"({"type":"outcome","outcome":)");
  // On failure `out` holds an unfinished object, so it is dropped and the error text returned
  // instead.
  if (!runtime::write_function_outcome(out, o.outcome)) return std::unexpected(std::string("the result cannot be written as JSON"));
  out.push_back('}');
  return out;
}

std::expected<HelperResponse, std::string> read_helper_response(std::string_view text) {
  auto r = json::read(text, read_response);
  if (!r) return std::unexpected(r.error().message());
  return std::move(*r);
}

}  // namespace tovelo_common::helper_protocol

namespace tovelo_common::runtime {

namespace {
constexpr std::string_view outcome_words[] = {"ok", "error", "denied", "timeout"};
}

bool write_function_outcome(std::string& out, const FunctionOutcome& outcome) {
  json::ObjectWriter w(out);
  if (const auto* ok = std::get_if<FunctionOutcome::Ok>(&outcome.value)) {
    // The reader accepts nothing but a map as the result, so a result of another kind is refused
    // here, as is one with a non-finite number at some depth. After false, the contents of `out`
    // must not be used.
    if (!ok->result.is_object() || !helper_protocol::all_finite(ok->result)) return false;
    w.field("status", "ok").json_field("result", ok->result).field("duration_ms", ok->duration_ms);
  } else if (const auto* e = std::get_if<FunctionOutcome::Error>(&outcome.value)) {
    w.field("status", "error").field("code", e->code).field("message", e->message);
  } else if (std::holds_alternative<FunctionOutcome::Denied>(outcome.value)) {
    w.field("status", "denied");
  } else {
    w.field("status", "timeout");
  }
  w.end();
  return true;
}

FunctionOutcome read_function_outcome(json::Reader& r) {
  // The number follows the order of outcome_words: 0 ok, 1 error, 2 denied, 3 timeout.
  const std::size_t variant = helper_protocol::find_tag(r, "status", "internally tagged enum FunctionOutcome", outcome_words);
  switch (variant) {
    case 0: {
      r.begin_object("struct variant FunctionOutcome::Ok");
      json::ObjectFields f(r, {"status", "result", "duration_ms"});
      FunctionOutcome::Ok ok;
      while (auto key = r.next_key()) {
        // take() runs first so that the tag is also marked as seen; both unknown members and the
        // tag are then skipped.
        if (!f.take(*key) || *key == "status") {
          r.skip_value();
        } else if (*key == "result") {
          if (r.peek() != json::Token::Object) r.invalid_type("a map");
          ok.result = r.read_value();
        } else {
          ok.duration_ms = r.read_u64();
        }
      }
      f.require({"result", "duration_ms"});
      return FunctionOutcome{std::move(ok)};
    }
    case 1: {
      r.begin_object("struct variant FunctionOutcome::Error");
      json::ObjectFields f(r, {"status", "code", "message"});
      FunctionOutcome::Error e;
      while (auto key = r.next_key()) {
        if (!f.take(*key) || *key == "status") {
          r.skip_value();
        } else if (*key == "code") {
          e.code = r.read_string();
        } else {
          e.message = r.read_string();
        }
      }
      f.require({"code", "message"});
      return FunctionOutcome{std::move(e)};
    }
    default: {
      // Unit variants: only the tag matters; other members are skipped.
      r.skip_value();
      if (variant == 2) return FunctionOutcome{FunctionOutcome::Denied{}};
      return FunctionOutcome{FunctionOutcome::Timeout{}};
    }
  }
}

std::expected<FunctionOutcome, json::ReadError> read_function_outcome(std::string_view text) {
  // The function name is overloaded, so the lambda picks the form that takes a Reader.
  return json::read(text, [](json::Reader& r) { return read_function_outcome(r); });
}

}  // namespace tovelo_common::runtime
