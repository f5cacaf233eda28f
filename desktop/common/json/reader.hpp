#pragma once
// Strict JSON reading: one reader for every record and value this system reads.
//
// Rules: UTF-8 input, one value with optional whitespace around it, no byte-order mark, nesting of
// read values limited to 128 levels (skipped values are skipped without recursion), positions on
// every message (" at line L column C"). Free-form values come out as nlohmann::json with object
// keys in ascending byte order; a key repeated inside a free-form value keeps its last value.
// Records are read field by field through `Reader` and `ObjectFields`, which refuse repeated and
// missing fields with serde-style messages.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovelo_common::json {

using Value = nlohmann::json;

inline constexpr int max_depth = 128;

// What the next value in the input is, judged by its first byte.
enum class Token { Null, Bool, Number, String, Array, Object, End, Invalid };

struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
};

// A read failure: the description without position, and the position where the reader stopped.
struct ReadError {
  std::string description;
  Position position;
  // "<description> at line L column C"
  std::string message() const;
};

// Thrown inside reading callbacks only; `read` catches it and turns it into a ReadError.
// Never escapes the `read` / `read_value` entry points.
struct ReadFailure {
  ReadError error;
};

class Reader {
 public:
  explicit Reader(std::string_view input) : in_(input) {}

  // Fails with a description at the current position.
  [[noreturn]] void fail(std::string description) const;
  [[noreturn]] void fail_at(std::string description, std::size_t offset) const;

  Token peek();
  std::size_t offset() const { return pos_; }
  // Moves the reader back (or forward) to an offset it has already seen, for records that must
  // see a tag member before reading the members around it.
  void seek(std::size_t offset) { pos_ = offset; }

  // Records: `begin_object` consumes "{" (or fails with "invalid type: X, expected <expected>"),
  // then `next_key` gives each key (after its ":") or nothing at "}".
  void begin_object(std::string_view expected);
  std::optional<std::string> next_key();
  // Arrays: `begin_array` consumes "[", `next_element` is true while an element follows.
  void begin_array(std::string_view expected);
  bool next_element();

  // Scalars; `expected` names the wanted type for "invalid type" messages.
  std::string read_string(std::string_view expected = "a string");
  bool read_bool(std::string_view expected = "a boolean");
  std::uint32_t read_u32();
  std::uint64_t read_u64();
  std::int64_t read_i64();
  double read_f64();
  // true and consumed when the next value is null.
  bool take_null();

  // A word of an enumeration; fails with "unknown variant `w`, expected ..." otherwise.
  // Returns the index into `words`.
  std::size_t read_word(std::span<const std::string_view> words);

  // A unit variant of an enumeration: a string holding a word of `words`, or an object whose only
  // key is the word and whose value is null. An object is judged in the text's own member order,
  // positions from the text. `expected` names what a value of another type should have been.
  std::size_t read_unit_variant(std::span<const std::string_view> words, std::string_view expected);

  // A free-form value (depth-limited).
  Value read_value();
  // Skips one well-formed value without recursion and without building anything.
  void skip_value();

  // The end of input: whitespace only, else "trailing characters".
  void finish();

  // Describes the value at the current position for "invalid type" messages, without quoting
  // string contents: "null", "a boolean `true`", "integer `5`", "floating point `1.5`",
  // "a string", "a sequence", "a map".
  std::string describe_next();

  // Fails with "invalid type: <found>, expected <expected>" for the value at the current position.
  [[noreturn]] void invalid_type(std::string_view expected);

  int depth() const { return depth_; }
  // Where the key that `next_key` gave last begins (its opening quote).
  std::size_t key_offset() const { return key_offset_; }

 private:
  friend class ObjectFields;
  void skip_ws();
  void expect_literal(std::string_view lit);
  void parse_string_into(std::string& out);
  void enter();
  void leave() { --depth_; }
  Value parse_value_inner();
  struct NumberText {
    std::string_view text;
    bool integral;
    bool negative;
  };
  NumberText scan_number();
  Position position_at(std::size_t offset) const;

  std::string_view in_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::size_t key_offset_ = 0;
  // Per open container: whether it has had an element yet.
  std::vector<bool> first_;
};

// Tracks the fields of one record: refuses a repeated field and reports missing ones.
// Field names are compared with the names given at construction.
class ObjectFields {
 public:
  ObjectFields(Reader& r, std::initializer_list<std::string_view> names)
      : r_(r), names_(names), seen_(names.size(), false) {}

  // Marks `name` as seen; fails with "duplicate field `name`" when it was seen before.
  // Returns false when `name` is not a field of this record (the caller skips the value).
  bool take(std::string_view name);
  bool seen(std::string_view name) const;
  // Fails with "missing field `x`" for the first of `required` that was not seen.
  void require(std::initializer_list<std::string_view> required) const;

 private:
  Reader& r_;
  std::vector<std::string_view> names_;
  std::vector<bool> seen_;
};

// Walks the members of a tagged record whose tag member (read earlier, when `tag_seen`) may appear
// once in all: `on_field(key)` reads each field of `names`, other members are skipped, and the
// `required` fields must have been seen when the object ends.
template <class F>
void read_tagged_members(Reader& r, std::string_view tag, bool tag_seen, std::initializer_list<std::string_view> names,
                         std::initializer_list<std::string_view> required, F&& on_field) {
  ObjectFields fields(r, names);
  while (auto key = r.next_key()) {
    if (*key == tag) {
      if (tag_seen) r.fail("duplicate field `" + std::string(tag) + "`");
      tag_seen = true;
      r.skip_value();
    } else if (fields.take(*key)) {
      on_field(*key);
    } else {
      r.skip_value();
    }
  }
  fields.require(required);
}

// An optional member: absent when null, else what `read()` gives.
template <class T, class F>
void read_optional(Reader& r, std::optional<T>& out, F&& read) {
  if (r.take_null()) {
    out.reset();
  } else {
    out = read();
  }
}

// A value named by its kind alone, judged by its first token, never by its content: "null",
// "a boolean", "a number", "a string", "a sequence", "a map" ("a value" for the end or a fault).
std::string_view kind_of(Token t);

// "unknown variant `w`, expected `a` or `b`" / "expected one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view word, std::span<const std::string_view> words);

// Reads a whole input with `f(Reader&)`, then requires the end of input.
template <class F>
auto read(std::string_view input, F&& f) -> std::expected<decltype(f(std::declval<Reader&>())), ReadError> {
  Reader r(input);
  try {
    auto v = f(r);
    r.finish();
    return v;
  } catch (ReadFailure& e) {
    return std::unexpected(std::move(e.error));
  }
}

// Whether `value` nests no more than `levels` arrays and objects (a scalar is 0 levels, `[]` is 1),
// so that `read_value` of its compact text stays within `max_depth` when levels <= max_depth.
bool within_depth(const Value& value, int levels);

// One free-form JSON document.
std::expected<Value, ReadError> read_value(std::string_view input);

}  // namespace tovelo_common::json
