/*
 * A strict pull parser for JSON text: callers ask for the value they expect, and the reader checks
 * the syntax while moving one offset, pos_, through the input. Objects and arrays are walked with
 * a begin call followed by next_key or next_element until it reports the end, with the caller
 * consuming one value between calls. first_ holds an entry for each container opened this way and
 * decides whether a comma is due. Errors are thrown as ReadFailure with a line and column, so the
 * parsing code has no error returns. ObjectFields adds the duplicate and missing member checks on
 * top.
 */
#include "common/json/reader.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "common/encoding/percent.hpp"
#include "common/text/utf8.hpp"

namespace tovelo_common::json {

std::string ReadError::message() const {
  return fmt::format("{} at line {} column {}", description, position.line, position.column);
}

// Counts line breaks from the start of the input, a cost paid when an error is built. Columns
// count bytes, not characters.
Position Reader::position_at(std::size_t offset) const {
  if (offset > in_.size()) offset = in_.size();
  Position p;
  std::size_t line_start = 0;
  const char* base = in_.data();
  const char* cur = base;
  const char* end = base + offset;
  while (cur < end) {
    const void* nl = std::memchr(cur, '\n', static_cast<std::size_t>(end - cur));
    if (!nl) break;
    ++p.line;
    cur = static_cast<const char*>(nl) + 1;
    line_start = static_cast<std::size_t>(cur - base);
  }
  // The column of the byte at `offset`, counted from 1; at the end of input, the last byte.
  if (offset == in_.size() && offset > line_start) {
    // For the input "ab", offset 1 gives column 2, and offset 2, the end, also gives column 2.
    // After a final line break there is no last byte on the line, so the other branch gives column
    // 1.
    p.column = offset - line_start;
  } else {
    p.column = offset - line_start + 1;
  }
  return p;
}

void Reader::fail(std::string description) const { fail_at(std::move(description), pos_); }

// Leaves by exception, so the code after a failed check can rely on that check.
void Reader::fail_at(std::string description, std::size_t offset) const {
  throw ReadFailure{ReadError{std::move(description), position_at(offset)}};
}

void Reader::skip_ws() {
  while (pos_ < in_.size()) {
    char c = in_[pos_];
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      ++pos_;
    } else {
      break;
    }
  }
}

// Judges by the first byte alone: `t` reports Bool even when the text goes on as `tx`, and the
// reading function finds that out. It also leaves pos_ on that first byte, past the whitespace,
// which the functions that consume a token rely on.
Token Reader::peek() {
  skip_ws();
  if (pos_ >= in_.size()) return Token::End;
  switch (in_[pos_]) {
    case 'n': return Token::Null;
    case 't':
    case 'f': return Token::Bool;
    case '"': return Token::String;
    case '[': return Token::Array;
    case '{': return Token::Object;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': return Token::Number;
    default: return Token::Invalid;
  }
}

// Bounds the nesting that begin_object and begin_array allow, and with it the recursion of
// parse_value_inner. skip_value opens containers without coming here.
void Reader::enter() {
  if (++depth_ > max_depth) fail("recursion limit exceeded");
}

void Reader::expect_literal(std::string_view lit) {
  if (in_.substr(pos_, lit.size()) != lit) {
    // Find where the literal stops matching, so the position points at the bad byte.
    std::size_t i = 0;
    while (pos_ + i < in_.size() && i < lit.size() && in_[pos_ + i] == lit[i]) ++i;
    // `tru` at the end of the input is reported as cut off, while `trux` is reported at the `x`.
    if (pos_ + i >= in_.size()) fail_at("EOF while parsing a value", in_.size());
    fail_at("expected ident", pos_ + i);
  }
  pos_ += lit.size();
}

namespace {

// Encodes one code point in one to four bytes, each continuation byte carrying six bits. U+00E9
// gives C3 A9, and U+1F600 gives F0 9F 98 80.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

// Parses the string at pos_ (which holds the opening quote) into `out`.
void Reader::parse_string_into(std::string& out) {
  ++pos_;  // opening quote
  const std::size_t n = in_.size();
  // Plain char may be signed, which would make bytes from 0x80 up negative and defeat the range
  // tests below.
  const auto* data = reinterpret_cast<const unsigned char*>(in_.data());
  for (;;) {
    std::size_t start = pos_;
    // Runs of plain ASCII are found first and appended in one go; the loop stops at a byte that
    // needs a decision.
    while (pos_ < n) {
      unsigned char c = data[pos_];
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++pos_;
    }
    out.append(in_.data() + start, pos_ - start);
    if (pos_ >= n) fail_at("EOF while parsing a string", n);
    unsigned char c = data[pos_];
    if (c == '"') {
      ++pos_;
      return;
    }
    if (c >= 0x80) {
      // The whole sequence is checked before it is copied, and a length of 0 means it is not valid
      // UTF-8. Strings built here therefore stay valid UTF-8.
      std::size_t len = text::utf8_sequence_length(in_.substr(pos_));
      if (len == 0) fail("invalid unicode code point");
      out.append(in_.data() + pos_, len);
      pos_ += len;
      continue;
    }
    // Quotes and high bytes are dealt with above, so what gets past this test is a backslash.
    if (c < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string");
    // Escape.
    ++pos_;
    if (pos_ >= n) fail_at("EOF while parsing a string", n);
    // pos_ now stands after the escape letter, which is why the default case reports pos_ - 1.
    char e = in_[pos_++];
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        auto read_hex4 = [&]() -> std::uint32_t {
          if (pos_ + 4 > n) fail_at("EOF while parsing a string", n);
          std::uint32_t v = 0;
          for (int i = 0; i < 4; ++i) {
            int d = encoding::hex_digit(in_[pos_]);
            if (d < 0) fail("invalid escape");
            v = (v << 4) | static_cast<std::uint32_t>(d);
            ++pos_;
          }
          return v;
        };
        std::uint32_t cp = read_hex4();
        // A low surrogate has meaning only as the second half of a pair, so it may not come first.
        if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 2 > n || in_[pos_] != '\\' || in_[pos_ + 1] != 'u') {
            fail("unexpected end of hex escape");
          }
          pos_ += 2;
          std::uint32_t lo = read_hex4();
          if (lo < 0xDC00 || lo > 0xDFFF) fail("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default:
        fail_at("invalid escape", pos_ - 1);
    }
  }
}

// Checks the JSON number grammar and returns a view into the input, leaving conversion and range
// to the caller. pos_ must already be on a digit or a minus sign, because the first byte is read
// without a bounds check.
Reader::NumberText Reader::scan_number() {
  const std::size_t start = pos_;
  const std::size_t n = in_.size();
  bool negative = false;
  bool integral = true;
  if (in_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  auto is_digit = [&](std::size_t i) { return i < n && in_[i] >= '0' && in_[i] <= '9'; };
  if (!is_digit(pos_)) {
    if (pos_ >= n) fail_at("EOF while parsing a value", n);
    fail("invalid number");
  }
  if (in_[pos_] == '0') {
    ++pos_;
    // A leading zero must stand alone: 0, -0 and 0.5 pass, 01 does not.
    if (is_digit(pos_)) fail("invalid number");
  } else {
    while (is_digit(pos_)) ++pos_;
  }
  if (pos_ < n && in_[pos_] == '.') {
    // A fraction or exponent makes the number non-integral whatever its value, so read_u64 refuses
    // 1.0 and 1e2.
    integral = false;
    ++pos_;
    if (!is_digit(pos_)) fail("invalid number");
    while (is_digit(pos_)) ++pos_;
  }
  if (pos_ < n && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
    integral = false;
    ++pos_;
    if (pos_ < n && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
    if (!is_digit(pos_)) fail("invalid number");
    while (is_digit(pos_)) ++pos_;
  }
  return NumberText{in_.substr(start, pos_ - start), integral, negative};
}

// Words the next value for an error text and puts pos_ back, so the caller can still report the
// position where the value starts.
std::string Reader::describe_next() {
  const std::size_t save = pos_;
  std::string d;
  switch (peek()) {
    case Token::Null: d = "null"; break;
    case Token::Bool: d = in_[pos_] == 't' ? "boolean `true`" : "boolean `false`"; break;
    case Token::String: d = "string"; break;
    case Token::Array: d = "sequence"; break;
    case Token::Object: d = "map"; break;
    case Token::Number: {
      try {
        auto t = scan_number();
        d = fmt::format("{} `{}`", t.integral ? "integer" : "floating point", t.text);
      } catch (ReadFailure&) {
        // The text is already part of another error, so a malformed number gets a general word
        // instead of raising a second failure.
        d = "number";
      }
      break;
    }
    case Token::End:
    case Token::Invalid: d = "value"; break;
  }
  pos_ = save;
  return d;
}

// Does not return: each path ends in a throw. The reading functions depend on this, going on after
// the call as if the token had the right kind.
void Reader::invalid_type(std::string_view expected) {
  Token t = peek();
  if (t == Token::End) fail_at("EOF while parsing a value", in_.size());
  if (t == Token::Invalid) fail("expected value");
  // A malformed scalar (`tru`, `nul`, `-`, an unterminated string) is a syntax error at its own
  // position, not a value of the wrong type.
  const std::size_t save = pos_;
  switch (t) {
    case Token::Null: expect_literal("null"); break;
    case Token::Bool: expect_literal(in_[pos_] == 't' ? "true" : "false"); break;
    case Token::Number: scan_number(); break;
    case Token::String: {
      std::string scratch;
      parse_string_into(scratch);
      break;
    }
    default: break;
  }
  // The trial parse moved pos_ past the scalar; the type error belongs at its first byte.
  pos_ = save;
  fail(fmt::format("invalid type: {}, expected {}", describe_next(), expected));
}

void Reader::begin_object(std::string_view expected) {
  if (peek() != Token::Object) invalid_type(expected);
  enter();
  ++pos_;
  // The new entry says that no member has been read yet, so next_key accepts a key without a
  // comma. The entry is removed when the closing brace is read.
  first_.push_back(true);
}

// Returns the next member name with pos_ just after the colon, or nullopt once the closing brace
// has been consumed. The caller must read or skip the value before calling again, or the next
// check for a comma fails.
std::optional<std::string> Reader::next_key() {
  skip_ws();
  if (pos_ >= in_.size()) fail_at("EOF while parsing an object", in_.size());
  char c = in_[pos_];
  if (first_.back()) {
    if (c == '}') {
      ++pos_;
      first_.pop_back();
      leave();
      return std::nullopt;
    }
    first_.back() = false;
  } else if (c == '}') {
    ++pos_;
    first_.pop_back();
    leave();
    return std::nullopt;
  } else if (c == ',') {
    ++pos_;
    skip_ws();
    if (pos_ >= in_.size()) fail_at("EOF while parsing a value", in_.size());
    // After a comma another member must follow, so {"a":1,} is refused here.
    if (in_[pos_] == '}') fail("trailing comma");
  } else {
    fail("expected `,` or `}`");
  }
  if (in_[pos_] != '"') fail("key must be a string");
  // Kept so that a caller can place an error on the key itself after pos_ has moved on.
  key_offset_ = pos_;
  std::string key;
  parse_string_into(key);
  skip_ws();
  if (pos_ >= in_.size()) fail_at("EOF while parsing an object", in_.size());
  if (in_[pos_] != ':') fail("expected `:`");
  ++pos_;
  return key;
}

void Reader::begin_array(std::string_view expected) {
  if (peek() != Token::Array) invalid_type(expected);
  enter();
  ++pos_;
  first_.push_back(true);
}

// Leaves pos_ at the next element and returns true, or consumes the closing bracket and returns
// false.
bool Reader::next_element() {
  skip_ws();
  if (pos_ >= in_.size()) fail_at("EOF while parsing a list", in_.size());
  char c = in_[pos_];
  if (c == ']') {
    ++pos_;
    first_.pop_back();
    leave();
    return false;
  }
  // Whether an element really starts here is left to whoever reads it: `[,` gets through and then
  // fails as a missing value.
  if (first_.back()) {
    first_.back() = false;
    return true;
  }
  if (c != ',') fail("expected `,` or `]`");
  ++pos_;
  skip_ws();
  if (pos_ < in_.size() && in_[pos_] == ']') fail("trailing comma");
  return true;
}

std::string Reader::read_string(std::string_view expected) {
  if (peek() != Token::String) invalid_type(expected);
  std::string s;
  parse_string_into(s);
  return s;
}

bool Reader::read_bool(std::string_view expected) {
  if (peek() != Token::Bool) invalid_type(expected);
  if (in_[pos_] == 't') {
    expect_literal("true");
    return true;
  }
  expect_literal("false");
  return false;
}

bool Reader::take_null() {
  // Another kind of value is left in place for the caller to read, but a broken literal such as
  // `nulx` throws instead of returning false.
  if (peek() != Token::Null) return false;
  expect_literal("null");
  return true;
}

std::uint64_t Reader::read_u64() {
  if (peek() != Token::Number) invalid_type("u64");
  // scan_number moves pos_ to the end of the number, so the start is saved for the errors about
  // its kind or range.
  const std::size_t start = pos_;
  auto t = scan_number();
  if (!t.integral) fail_at(fmt::format("invalid type: floating point `{}`, expected u64", t.text), start);
  // The sign alone decides, so -0 is refused too.
  if (t.negative) fail_at(fmt::format("invalid value: integer `{}`, expected u64", t.text), start);
  std::uint64_t v = 0;
  auto r = std::from_chars(t.text.data(), t.text.data() + t.text.size(), v);
  // The text is known to be digits, so a failure here means overflow, as with
  // 18446744073709551616.
  if (r.ec != std::errc{}) fail_at(fmt::format("invalid value: integer `{}`, expected u64", t.text), start);
  return v;
}

std::uint32_t Reader::read_u32() {
  if (peek() != Token::Number) invalid_type("u32");
  const std::size_t start = pos_;
  auto t = scan_number();
  if (!t.integral) fail_at(fmt::format("invalid type: floating point `{}`, expected u32", t.text), start);
  // Parsed in 64 bits so that a value such as 4294967296 is seen as too large rather than cut down
  // to 0.
  std::uint64_t v = 0;
  auto r = std::from_chars(t.text.data(), t.text.data() + t.text.size(), v);
  if (t.negative || r.ec != std::errc{} || v > 0xFFFFFFFFull) {
    fail_at(fmt::format("invalid value: integer `{}`, expected u32", t.text), start);
  }
  return static_cast<std::uint32_t>(v);
}

std::int64_t Reader::read_i64() {
  if (peek() != Token::Number) invalid_type("i64");
  const std::size_t start = pos_;
  auto t = scan_number();
  if (!t.integral) fail_at(fmt::format("invalid type: floating point `{}`, expected i64", t.text), start);
  std::int64_t v = 0;
  // Signed from_chars takes the minus sign itself, so both ends of the range are checked by this
  // one call.
  auto r = std::from_chars(t.text.data(), t.text.data() + t.text.size(), v);
  if (r.ec != std::errc{}) fail_at(fmt::format("invalid value: integer `{}`, expected i64", t.text), start);
  return v;
}

double Reader::read_f64() {
  if (peek() != Token::Number) invalid_type("f64");
  const std::size_t start = pos_;
  auto t = scan_number();
  double v = 0;
  // Integers are accepted as well: 3 is read as 3.0. A number too large for a double, such as
  // 1e999, is an error and does not become infinity.
  auto r = std::from_chars(t.text.data(), t.text.data() + t.text.size(), v);
  if (r.ec != std::errc{} || !std::isfinite(v)) fail_at("number out of range", start);
  return v;
}

// Returns the index of the word in the caller's list, so the order of that list is part of its
// meaning. An unknown word is reported at its opening quote.
std::size_t Reader::read_word(std::span<const std::string_view> words) {
  if (peek() != Token::String) invalid_type("variant identifier");
  const std::size_t start = pos_;
  std::string w;
  parse_string_into(w);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == w) return i;
  }
  fail_at(unknown_variant(w, words), start);
}

Value Reader::read_value() { return parse_value_inner(); }

Value Reader::parse_value_inner() {
  switch (peek()) {
    case Token::Null:
      expect_literal("null");
      return Value(nullptr);
    case Token::Bool:
      return Value(read_bool());
    case Token::String: {
      // The string is created inside the value and filled in place, which avoids a second copy.
      Value v(Value::value_t::string);
      parse_string_into(v.get_ref<std::string&>());
      return v;
    }
    case Token::Number: {
      const std::size_t start = pos_;
      auto t = scan_number();
      const char* b = t.text.data();
      const char* e = b + t.text.size();
      // A negative integer is stored signed and the others unsigned. One that fits neither, such
      // as 18446744073709551616, falls through and is stored as a double, with possible loss of
      // digits.
      if (t.integral) {
        if (t.negative) {
          std::int64_t i = 0;
          if (std::from_chars(b, e, i).ec == std::errc{}) return Value(i);
        } else {
          std::uint64_t u = 0;
          if (std::from_chars(b, e, u).ec == std::errc{}) return Value(u);
        }
      }
      double d = 0;
      auto r = std::from_chars(b, e, d);
      if (r.ec != std::errc{} || !std::isfinite(d)) fail_at("number out of range", start);
      return Value(d);
    }
    case Token::Array: {
      begin_array("a sequence");
      Value v(Value::value_t::array);
      auto& arr = v.get_ref<Value::array_t&>();
      while (next_element()) arr.push_back(parse_value_inner());
      return v;
    }
    case Token::Object: {
      begin_object("a map");
      Value v(Value::value_t::object);
      auto& obj = v.get_ref<Value::object_t&>();
      while (auto key = next_key()) {
        // When a name is repeated the last value wins, unlike members checked by
        // ObjectFields::take, where a repeat is an error.
        obj.insert_or_assign(std::move(*key), parse_value_inner());
      }
      return v;
    }
    case Token::End:
      fail_at("EOF while parsing a value", in_.size());
    case Token::Invalid:
      break;
  }
  fail("expected value");
}

// Checks the syntax of one value and moves past it without building it. Numbers are checked for
// form but not for range, so 1e999 can be skipped although read_value refuses it.
void Reader::skip_value() {
  // Containers are tracked on a heap stack (true = object) so any depth is skipped safely.
  std::vector<bool> stack;
  std::string scratch;
  for (;;) {
    // A value starts here.
    bool closed = false;
    switch (peek()) {
      case Token::Null: expect_literal("null"); break;
      case Token::Bool: read_bool(); break;
      case Token::Number: scan_number(); break;
      case Token::String:
        scratch.clear();
        // Strings are still decoded, so bad escapes and invalid UTF-8 fail in skipped text as
        // well.
        parse_string_into(scratch);
        break;
      case Token::End: fail_at("EOF while parsing a value", in_.size());
      case Token::Invalid: fail("expected value");
      case Token::Array:
        ++pos_;
        skip_ws();
        // An empty array is already a complete value, so it is not pushed and control goes on to
        // the code that follows a value.
        if (pos_ < in_.size() && in_[pos_] == ']') {
          ++pos_;
          break;
        }
        stack.push_back(false);
        // Starts the outer loop again, at the array's first element.
        continue;
      case Token::Object:
        ++pos_;
        skip_ws();
        if (pos_ < in_.size() && in_[pos_] == '}') {
          ++pos_;
          break;
        }
        stack.push_back(true);
        if (pos_ >= in_.size()) fail_at("EOF while parsing an object", in_.size());
        // The first key and its colon are consumed here, because the outer loop expects to start
        // on a value; later keys are consumed after their comma below.
        if (in_[pos_] != '"') fail("key must be a string");
        scratch.clear();
        parse_string_into(scratch);
        skip_ws();
        if (pos_ >= in_.size()) fail_at("EOF while parsing an object", in_.size());
        if (in_[pos_] != ':') fail("expected `:`");
        ++pos_;
        continue;
    }
    // After a value: close containers or move to the next member.
    while (!closed) {
      // With no container open, the value just finished is the one the caller asked to skip. For
      // [1,{}] the stack holds one entry from the opening bracket until the closing one, and then
      // the function returns here.
      if (stack.empty()) return;
      skip_ws();
      if (pos_ >= in_.size()) {
        fail_at(stack.back() ? "EOF while parsing an object" : "EOF while parsing a list", in_.size());
      }
      char c = in_[pos_];
      if (stack.back()) {
        if (c == '}') {
          ++pos_;
          stack.pop_back();
          // A closed container is itself a finished value of its parent, so the same checks run
          // again one level up.
          continue;
        }
        if (c != ',') fail("expected `,` or `}`");
        ++pos_;
        skip_ws();
        if (pos_ >= in_.size()) fail_at("EOF while parsing a value", in_.size());
        if (in_[pos_] == '}') fail("trailing comma");
        if (in_[pos_] != '"') fail("key must be a string");
        scratch.clear();
        parse_string_into(scratch);
        skip_ws();
        if (pos_ >= in_.size()) fail_at("EOF while parsing an object", in_.size());
        if (in_[pos_] != ':') fail("expected `:`");
        ++pos_;
        // The next value is due, so this ends the inner loop and returns to the outer one.
        closed = true;
      } else {
        if (c == ']') {
          ++pos_;
          stack.pop_back();
          continue;
        }
        if (c != ',') fail("expected `,` or `]`");
        ++pos_;
        skip_ws();
        if (pos_ < in_.size() && in_[pos_] == ']') fail("trailing comma");
        closed = true;
      }
    }
  }
}

// Whitespace may follow the value, but another byte means the input held more than one value.
void Reader::finish() {
  skip_ws();
  if (pos_ < in_.size()) fail("trailing characters");
}

// Marks a known member as seen and returns true; false means the name is unknown and the caller
// must skip its value. Call it once per key, since a second call for the same name counts as a
// duplicate.
bool ObjectFields::take(std::string_view name) {
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == name) {
      if (seen_[i]) r_.fail(fmt::format("duplicate field `{}`", name));
      seen_[i] = true;
      return true;
    }
  }
  return false;
}

bool ObjectFields::seen(std::string_view name) const {
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == name) return seen_[i];
  }
  return false;
}

// Call this after next_key has returned nullopt, when the closing brace has been read. If several
// members are missing, the first one in the caller's list is reported.
void ObjectFields::require(std::initializer_list<std::string_view> required) const {
  for (auto name : required) {
    if (!seen(name)) {
      // The object's closing brace was the last byte read.
      r_.fail_at(fmt::format("missing field `{}`", name), r_.offset() == 0 ? 0 : r_.offset() - 1);
    }
  }
}

// The wording depends on the number of words: two give "`a` or `b`", three give "one of `a`, `b`,
// `c`".
std::string unknown_variant(std::string_view word, std::span<const std::string_view> words) {
  std::string expected;
  if (words.empty()) {
    expected = "no variants";
  } else if (words.size() == 1) {
    expected = fmt::format("`{}`", words[0]);
  } else if (words.size() == 2) {
    expected = fmt::format("`{}` or `{}`", words[0], words[1]);
  } else {
    expected = "one of ";
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i) expected += ", ";
      expected += fmt::format("`{}`", words[i]);
    }
  }
  return fmt::format("unknown variant `{}`, expected {}", word, expected);
}

std::string_view kind_of(Token t) {
  switch (t) {
    case Token::Null: return "null";
    case Token::Bool: return "a boolean";
    case Token::Number: return "a number";
    case Token::String: return "a string";
    case Token::Array: return "a sequence";
    case Token::Object: return "a map";
    case Token::End:
    case Token::Invalid: break;
  }
  return "a value";
}

// Accepts a bare word or a map with that word as its single key and null as its value: "a" and
// {"a":null} give the same index.
std::size_t Reader::read_unit_variant(std::span<const std::string_view> words, std::string_view expected) {
  if (peek() != Token::Object) {
    if (peek() != Token::String) invalid_type(expected);
    return read_word(words);
  }
  begin_object(expected);
  auto key = next_key();
  if (!key) fail("invalid value: an empty map, expected a map with a single key");
  // words.size() is no valid index, so it stands for "not found" until the loop finds a match.
  std::size_t index = words.size();
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == *key) index = i;
  }
  if (index == words.size()) fail_at(unknown_variant(*key, words), key_offset());
  if (!take_null()) invalid_type("unit variant");
  skip_ws();
  // This call is needed even in the good case, because it consumes the closing brace. A second key
  // is reported at its own position.
  if (next_key()) fail_at("invalid value: a map with several keys, expected a map with a single key", key_offset());
  return index;
}

// Scalars use no level and a container uses one, even when empty: with levels 1, [1,2] passes and
// [[]] does not. The walk does not go deeper than the given number of levels, which also bounds
// its recursion.
bool within_depth(const Value& value, int levels) {
  if (!value.is_structured()) return true;
  if (levels <= 0) return false;
  for (const auto& child : value) {
    if (!within_depth(child, levels - 1)) return false;
  }
  return true;
}

std::expected<Value, ReadError> read_value(std::string_view input) {
  return read(input, [](Reader& r) { return r.read_value(); });
}

}  // namespace tovelo_common::json
