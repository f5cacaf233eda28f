/*
 * Turns the text of one JSON frame into a typed ServerMessage, or into a read error. The "type"
 * word is matched against a word list, and its index selects the branch that reads that message's
 * members. A frame that opens with "type" is read in one pass; otherwise a first pass finds the
 * type and a second starts again from the opening brace. A small helper class shares the reader
 * among these steps and builds error texts that name the key but not the value.
 */
#include "common/generated/protocol/server_message.hpp"

#include <array>
#include <limits>

#include <fmt/format.h>

namespace tovelo_common::generated::protocol {

namespace {

using json::Reader;
using json::Token;

// The order is a contract: an index here is also the case number in read_message and the position
// in ServerMessage::Variant. "turn_stopped", for example, is index 8, case 8 and the ninth
// alternative. Reordering one of the three alone would give a message the wrong reader or the
// wrong word.
constexpr std::array<std::string_view, 10> message_words{
    "hello_ok",    "error",        "problem_started", "assistant_text", "function_call",
    "call_proceed", "call_blocked", "problem_update",  "turn_stopped",   "control_request"};

// Reads the values of one frame; every failure names the key and the kind of value, not the value.
class Frame {
 public:
  // The input must be the same text the reader walks, because i64 cuts digits out of it by reader
  // offsets. Both are only referred to, so they must outlive the Frame.
  Frame(Reader& r, std::string_view input) : r_(r), in_(input) {}

  Reader& reader() { return r_; }

  // Ended or malformed input is told apart first, so that a cut-off frame is not reported as a
  // wrong type. It does not return, which is why callers read on without an else.
  [[noreturn]] void wrong_type(std::string_view key, std::string_view expected) {
    const Token t = r_.peek();
    if (t == Token::End) r_.fail("EOF while parsing a value");
    if (t == Token::Invalid) r_.fail("expected value");
    r_.fail(fmt::format("invalid type for `{}`: {}, expected {}", key, json::kind_of(t), expected));
  }

  std::string string(std::string_view key) {
    if (r_.peek() != Token::String) wrong_type(key, "a string");
    return r_.read_string();
  }

  bool boolean(std::string_view key) {
    if (r_.peek() != Token::Bool) wrong_type(key, "a boolean");
    return r_.read_bool();
  }

  // Judges the number by its spelling as well as its value. 1.0 and 1e3 are refused although they
  // are whole, 9223372036854775807 is accepted, and 9223372036854775808 is out of range.
  std::int64_t i64(std::string_view key) {
    if (r_.peek() != Token::Number) wrong_type(key, "i64");
    const std::size_t start = r_.offset();
    const json::Value v = r_.read_value();
    const std::string_view text = in_.substr(start, r_.offset() - start);
    if (text.find_first_of(".eE") != std::string_view::npos) {
      r_.fail_at(fmt::format("invalid type for `{}`: floating point, expected i64", key), start);
    }
    // The limit is compared as unsigned, before the conversion, so a value above the int64 maximum
    // cannot wrap to a negative one. Negative numbers are not held as unsigned and skip the
    // comparison. A number not held as an integer falls through to the range error.
    if (v.is_number_integer() &&
        (!v.is_number_unsigned() ||
         v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
      return v.get<std::int64_t>();
    }
    r_.fail_at(fmt::format("invalid value for `{}`: integer out of range, expected i64", key), start);
  }

  // Only the outer kind is checked; what the map contains is left to whoever uses the value.
  json::Value object(std::string_view key) {
    if (r_.peek() != Token::Object) wrong_type(key, "a map");
    return r_.read_value();
  }

  // Elements are read under the array's own key, so a number inside "features" is reported as a
  // wrong type for `features`. An empty array gives an empty vector.
  std::vector<std::string> strings(std::string_view key) {
    if (r_.peek() != Token::Array) wrong_type(key, "a sequence of strings");
    std::vector<std::string> out;
    r_.begin_array("a sequence of strings");
    while (r_.next_element()) out.push_back(string(key));
    return out;
  }

  // A word from `words`, as a string or as {"word": null}.
  template <class W>
  W word(std::string_view key) {
    const Token t = r_.peek();
    // Taken before anything is consumed, so that a later failure can still point at the start of
    // the value.
    const std::size_t start = r_.offset();
    // The cast holds because match returns an index inside W::words, which lists the words in
    // enumerator order: "fixing" gives 2, which is ProblemState::fixing.
    if (t == Token::String) return W(static_cast<typename W::Value>(match(key, r_.read_string(), W::words, start)));
    if (t == Token::Object) {
      r_.begin_object("a word");
      auto k = r_.next_key();
      if (!k) r_.fail_at(fmt::format("invalid value for `{}`: an empty map, expected a word", key), start);
      // The key is judged before its value, so an unknown word is reported even if its value is
      // not null either.
      const std::size_t i = match(key, *k, W::words, start);
      if (!r_.take_null()) wrong_type(key, "null");
      // The object must end here; {"fixed": null, "ended": null} is refused rather than settled by
      // the first key.
      if (r_.next_key()) {
        r_.fail_at(fmt::format("invalid value for `{}`: a map with several keys, expected a word", key), start);
      }
      return W(static_cast<typename W::Value>(i));
    }
    wrong_type(key, "a word");
  }

  // Compares exactly, with case and spaces counting. A miss fails at the caller's start offset,
  // since the reader has already moved past the word.
  std::size_t match(std::string_view key, std::string_view w, std::span<const std::string_view> words,
                    std::size_t start) {
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i] == w) return i;
    }
    r_.fail_at(unknown_word(key, words), start);
  }

  // Builds the usual unknown-variant text for an empty word and keeps it from ", expected" on. For
  // "status" that gives "unknown variant for `status`, expected one of `diagnosing`, ...". Passing
  // an empty word also means the search cannot hit a ", expected" inside received text.
  static std::string unknown_word(std::string_view key, std::span<const std::string_view> words) {
    // The reader's list of accepted words, without the word that was given.
    const std::string full = json::unknown_variant("", words);
    const std::size_t cut = full.find(", expected");
    return fmt::format("unknown variant for `{}`{}", key, cut == std::string::npos ? "" : full.substr(cut));
  }

 private:
  Reader& r_;
  std::string_view in_;
};

// Walks the members of the message's object; "type" is allowed once in all.
template <class F>
void read_members(Frame& f, bool type_seen, std::initializer_list<std::string_view> names,
                  std::initializer_list<std::string_view> required, F&& on_field) {
  // The handlers end in a plain else for their last name, so they depend on being called only with
  // keys listed in names. A name added to a list needs its own branch, or it lands in that else.
  json::read_tagged_members(f.reader(), "type", type_seen, names, required, std::forward<F>(on_field));
}

// Unknown keys are skipped. The taken branch does not look at the key because "email" is the only
// name listed; a second name would need a comparison there.
ServerMessageHelloOkUser read_user(Frame& f) {
  Reader& r = f.reader();
  if (r.peek() != Token::Object) f.wrong_type("user", "a map");
  r.begin_object("a map");
  ServerMessageHelloOkUser u;
  json::ObjectFields fields(r, {"email"});
  while (auto key = r.next_key()) {
    if (fields.take(*key)) {
      u.email = f.string("email");
    } else {
      r.skip_value();
    }
  }
  // Checked after the loop, because only then have all the keys been seen.
  fields.require({"email"});
  return u;
}

// Works like read_user. Since "required" must be present, the struct's default of false does not
// stand in for a missing answer.
Approval read_approval(Frame& f) {
  Reader& r = f.reader();
  if (r.peek() != Token::Object) f.wrong_type("approval", "a map");
  r.begin_object("a map");
  Approval a;
  json::ObjectFields fields(r, {"required"});
  while (auto key = r.next_key()) {
    if (fields.take(*key)) {
      a.required = f.boolean("required");
    } else {
      r.skip_value();
    }
  }
  fields.require({"required"});
  return a;
}

// Expects an index from match, and the reader placed inside the message's object. With type_seen
// true the type has already been consumed; with false the member walk will still meet it. Members
// outside the required list leave their optional empty when absent.
ServerMessage read_message(Frame& f, std::size_t type, bool type_seen) {
  Reader& r = f.reader();
  switch (type) {
    case 0: {
      ServerMessage::HelloOk m;
      read_members(f, type_seen,
                   {"protocol", "server_version", "user", "min_app_version", "catalog_version", "resumed_problem_id",
                    "features"},
                   {"protocol", "server_version", "user"}, [&](std::string_view k) {
                     if (k == "protocol") {
                       m.protocol = f.i64(k);
                     } else if (k == "server_version") {
                       m.server_version = f.string(k);
                     } else if (k == "user") {
                       m.user = read_user(f);
                     } else if (k == "min_app_version") {
                       json::read_optional(r, m.min_app_version, [&] { return f.string(k); });
                     } else if (k == "catalog_version") {
                       json::read_optional(r, m.catalog_version, [&] { return f.string(k); });
                     } else if (k == "resumed_problem_id") {
                       json::read_optional(r, m.resumed_problem_id, [&] { return f.string(k); });
                     } else {
                       json::read_optional(r, m.features, [&] { return f.strings(k); });
                     }
                   });
      return m;
    }
    case 1: {
      ServerMessage::Error m;
      read_members(f, type_seen, {"code", "message", "problem_id", "fatal"}, {"code", "message", "fatal"},
                   [&](std::string_view k) {
                     if (k == "code") {
                       // There is no fallback value: a code outside ErrorCode::words refuses the
                       // whole frame.
                       m.code = f.word<ErrorCode>(k);
                     } else if (k == "message") {
                       m.message = f.string(k);
                     } else if (k == "problem_id") {
                       json::read_optional(r, m.problem_id, [&] { return f.string(k); });
                     } else {
                       m.fatal = f.boolean(k);
                     }
                   });
      return m;
    }
    case 2: {
      ServerMessage::ProblemStarted m;
      read_members(f, type_seen, {"problem_id", "seq"}, {"problem_id", "seq"}, [&](std::string_view k) {
        if (k == "problem_id") {
          m.problem_id = f.string(k);
        } else {
          m.seq = f.i64(k);
        }
      });
      return m;
    }
    case 3: {
      ServerMessage::AssistantText m;
      read_members(f, type_seen, {"problem_id", "seq", "message_id", "delta", "done"},
                   {"problem_id", "seq", "message_id", "delta", "done"}, [&](std::string_view k) {
                     if (k == "problem_id") {
                       m.problem_id = f.string(k);
                     } else if (k == "seq") {
                       m.seq = f.i64(k);
                     } else if (k == "message_id") {
                       m.message_id = f.string(k);
                     } else if (k == "delta") {
                       m.delta = f.string(k);
                     } else {
                       m.done = f.boolean(k);
                     }
                   });
      return m;
    }
    case 4: {
      ServerMessage::FunctionCall m;
      read_members(f, type_seen, {"problem_id", "seq", "call_id", "function", "params", "why", "approval"},
                   {"problem_id", "seq", "call_id", "function", "params", "approval"}, [&](std::string_view k) {
                     if (k == "problem_id") {
                       m.problem_id = f.string(k);
                     } else if (k == "seq") {
                       m.seq = f.i64(k);
                     } else if (k == "call_id") {
                       m.call_id = f.string(k);
                     } else if (k == "function") {
                       m.function = f.string(k);
                     } else if (k == "params") {
                       // Neither the function name nor the contents of params are checked against
                       // anything here, only that params is a map.
                       m.params = f.object(k);
                     } else if (k == "why") {
                       json::read_optional(r, m.why, [&] { return f.string(k); });
                     } else {
                       // The nested reader consumes the approval map up to its end, then the walk
                       // over the outer members goes on.
                       m.approval = read_approval(f);
                     }
                   });
      return m;
    }
    case 5: {
      ServerMessage::CallProceed m;
      read_members(f, type_seen, {"problem_id", "seq", "call_id"}, {"problem_id", "seq", "call_id"},
                   [&](std::string_view k) {
                     if (k == "problem_id") {
                       m.problem_id = f.string(k);
                     } else if (k == "seq") {
                       m.seq = f.i64(k);
                     } else {
                       m.call_id = f.string(k);
                     }
                   });
      return m;
    }
    case 6: {
      ServerMessage::CallBlocked m;
      read_members(f, type_seen, {"problem_id", "seq", "call_id", "reason"}, {"problem_id", "seq", "call_id", "reason"},
                   [&](std::string_view k) {
                     if (k == "problem_id") {
                       m.problem_id = f.string(k);
                     } else if (k == "seq") {
                       m.seq = f.i64(k);
                     } else if (k == "call_id") {
                       m.call_id = f.string(k);
                     } else {
                       // Both "server_error" and {"server_error": null} give
                       // BlockReason::server_error.
                       m.reason = f.word<BlockReason>(k);
                     }
                   });
      return m;
    }
    case 7: {
      ServerMessage::ProblemUpdate m;
      read_members(f, type_seen, {"problem_id", "seq", "status", "title", "summary"},
                   {"problem_id", "seq", "status"}, [&](std::string_view k) {
                     if (k == "problem_id") {
                       m.problem_id = f.string(k);
                     } else if (k == "seq") {
                       m.seq = f.i64(k);
                     } else if (k == "status") {
                       m.status = f.word<ProblemState>(k);
                     } else if (k == "title") {
                       json::read_optional(r, m.title, [&] { return f.string(k); });
                     } else {
                       json::read_optional(r, m.summary, [&] { return f.string(k); });
                     }
                   });
      return m;
    }
    case 8: {
      ServerMessage::TurnStopped m;
      // The two sequence numbers are read independently; their relation to each other is not
      // checked.
      read_members(f, type_seen, {"problem_id", "seq", "seen_seq"}, {"problem_id", "seq", "seen_seq"},
                   [&](std::string_view k) {
                     if (k == "problem_id") {
                       m.problem_id = f.string(k);
                     } else if (k == "seq") {
                       m.seq = f.i64(k);
                     } else {
                       m.seen_seq = f.i64(k);
                     }
                   });
      return m;
    }
    // Stands for index 9, the last word. An eleventh word without its own case would also be read
    // as a ControlRequest.
    default: {
      ServerMessage::ControlRequest m;
      // Which optional members belong to which op is not enforced: an "end" without an outcome is
      // accepted, so the receiver has to check the combination.
      read_members(f, type_seen, {"problem_id", "request_id", "op", "page", "name", "input", "outcome", "message"},
                   {"problem_id", "request_id", "op"}, [&](std::string_view k) {
                     if (k == "problem_id") {
                       m.problem_id = f.string(k);
                     } else if (k == "request_id") {
                       m.request_id = f.string(k);
                     } else if (k == "op") {
                       m.op = f.word<ControlOp>(k);
                     } else if (k == "page") {
                       json::read_optional(r, m.page, [&] { return f.string(k); });
                     } else if (k == "name") {
                       json::read_optional(r, m.name, [&] { return f.string(k); });
                     } else if (k == "input") {
                       json::read_optional(r, m.input, [&] { return f.object(k); });
                     } else if (k == "outcome") {
                       json::read_optional(r, m.outcome, [&] { return f.word<ControlOutcome>(k); });
                     } else {
                       json::read_optional(r, m.message, [&] { return f.string(k); });
                     }
                   });
      return m;
    }
  }
}

// Peeks before taking the offset, as i64 and word do, so that an unknown type is reported at its
// value.
std::size_t read_type(Frame& f) {
  Reader& r = f.reader();
  r.peek();
  const std::size_t start = r.offset();
  const std::string word = f.string("type");
  return f.match("type", word, message_words, start);
}

}  // namespace

// Relies on the variant's alternatives standing in the order of message_words.
std::string_view ServerMessage::type() const { return message_words[value.index()]; }

std::expected<ServerMessage, json::ReadError> ServerMessage::deserialize(std::string_view text) {
  return json::read(text, [&](Reader& r) -> ServerMessage {
    Frame f(r, text);
    if (r.peek() != Token::Object) {
      if (r.peek() == Token::End) r.fail("EOF while parsing a value");
      if (r.peek() == Token::Invalid) r.fail("expected value");
      r.fail(fmt::format("invalid type: {}, expected a map", kind_of(r.peek())));
    }
    // Remembers the opening brace for the second pass.
    const std::size_t open = r.offset();
    r.begin_object("a map");
    auto first = r.next_key();
    if (!first) r.fail("missing field `type`");
    // With the type first, the remaining members are read straight on in a single pass.
    if (*first == "type") return read_message(f, read_type(f), true);

    // "type" comes later: find it first, then read the members from the start.
    std::optional<std::size_t> type;
    // The first key is already taken, so its value must be passed over before the next key can be
    // read.
    r.skip_value();
    while (auto key = r.next_key()) {
      if (*key == "type") {
        if (type) r.fail("duplicate field `type`");
        type = read_type(f);
      } else {
        // Values are only skipped in this pass; their types are judged in the second, once the
        // message is known.
        r.skip_value();
      }
    }
    if (!type) r.fail("missing field `type`");
    // For {"seq": 4, "type": "call_proceed", ...} the first pass yields index 5, and reading
    // restarts at the brace so that "seq" is not lost. The false lets the walk accept the "type"
    // it meets again.
    r.seek(open);
    r.begin_object("a map");
    return read_message(f, *type, false);
  });
}

}  // namespace tovelo_common::generated::protocol
