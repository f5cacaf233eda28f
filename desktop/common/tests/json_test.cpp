/*
 * Exercises the JSON reader in its two forms, read_value for free-form values and read with a
 * callback that walks an object key by key, and then the writer. Messages are compared whole, with
 * line and column, because callers show them and other readers build on them. The two forms must
 * agree on malformed text, and the record test checks this by running both on the same input.
 * Nesting is limited for values that are kept but not for values that are skipped.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"

namespace json = tovelo_common::json;

namespace {

std::string read_error(std::string_view input) {
  auto r = json::read_value(input);
  return r ? std::string("ok") : r.error().message();
}

}  // namespace

TEST(JsonReaderTest, FreeFormValues) {
  auto v = json::read_value(R"( {"b":[1,-2,3.5,true,null],"a":"x\u00e9\ud83d\ude00\n","b":{"z":1,"y":2}} )");
  ASSERT_TRUE(v) << v.error().message();
  // Repeated key keeps its last value; keys come out in byte order.
  EXPECT_EQ(json::to_compact(*v), "{\"a\":\"xé😀\\n\",\"b\":{\"y\":2,\"z\":1}}");
  // The first two numbers are the largest u64 and the smallest i64 and are accepted. Only 1e400,
  // beyond the range of a double, fails, and column 44 is where it starts.
  auto n = json::read_value("[18446744073709551615,-9223372036854775808,1e400]");
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message(), "number out of range at line 1 column 44");
}

// Positions name the byte that broke the rule: in "[1,]" that is the bracket at column 4. When the
// text ends too early the last byte is named, so an unclosed "abc gives column 4, and empty input
// still gives column 1.
TEST(JsonReaderTest, SyntaxFaultsCarryPositions) {
  struct Case {
    const char* input;
    const char* message;
  } cases[] = {
      {"{} x", "trailing characters at line 1 column 4"},
      {"{},", "trailing characters at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{\n  \"a\": tru }", "expected ident at line 2 column 11"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\xC3\x28\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.input), c.message) << c.input;
}

TEST(JsonReaderTest, DepthLimitOnReadValuesNotOnSkippedOnes) {
  // 128 levels is the deepest nesting accepted; with one more, the fault is at the 129th bracket,
  // as soon as the limit is passed.
  std::string ok = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(json::read_value(ok));
  std::string deep = std::string(129, '[') + std::string(129, ']');
  EXPECT_EQ(read_error(deep), "recursion limit exceeded at line 1 column 129");

  // A skipped member may nest far deeper: it is skipped without recursion.
  std::string skipped = "{\"skip\":" + std::string(200000, '[') + std::string(200000, ']') + ",\"keep\":1}";
  auto r = json::read(skipped, [](json::Reader& rd) {
    // The name is used only in messages, as in "expected struct Rec" further down.
    rd.begin_object("struct T");
    int keep = 0;
    while (auto k = rd.next_key()) {
      if (*k == "keep") {
        keep = static_cast<int>(rd.read_u32());
      } else {
        // Each key's value is consumed, by a read or by a skip, before the next key is asked for.
        rd.skip_value();
      }
    }
    return keep;
  });
  ASSERT_TRUE(r) << r.error().message();
  // keep comes after the deep value, so the 1 shows that skipping stopped exactly at its end.
  EXPECT_EQ(*r, 1);
  // A malformed skipped value is still refused.
  auto bad = json::read("{\"skip\":[1,{\"a\" 2}]}", [](json::Reader& rd) {
    rd.begin_object("struct T");
    while (rd.next_key()) rd.skip_value();
    return 0;
  });
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "expected `:` at line 1 column 17");
}

TEST(JsonReaderTest, RecordFields) {
  auto read_rec = [](std::string_view in) {
    auto r = json::read(in, [](json::Reader& rd) {
      rd.begin_object("struct Rec");
      // Keeps track of which known fields were seen. take returns false for an unknown key, which
      // is then skipped, and refuses one that was already taken.
      json::ObjectFields f(rd, {"n", "s"});
      std::uint32_t n = 0;
      while (auto k = rd.next_key()) {
        if (!f.take(*k)) {
          rd.skip_value();
        } else if (*k == "n") {
          n = rd.read_u32();
        } else {
          rd.read_string();
        }
      }
      // Can only run after the loop, since fields may come in any order. That is why the fault for
      // {"n":1} is at column 7, the closing brace.
      f.require({"n", "s"});
      return n;
    });
    return r ? std::string("ok") : r.error().message();
  };
  EXPECT_EQ(read_rec(R"({"n":4294967295,"s":"","x":{"deep":[1]}})"), "ok");
  // Column 12 is the value after the second n, not the key at column 8.
  EXPECT_EQ(read_rec(R"({"n":1,"n":1,"s":""})"), "duplicate field `n` at line 1 column 12");
  EXPECT_EQ(read_rec(R"({"n":1})"), "missing field `s` at line 1 column 7");
  EXPECT_EQ(read_rec(R"({"n":-1,"s":""})"), "invalid value: integer `-1`, expected u32 at line 1 column 6");
  EXPECT_EQ(read_rec(R"({"n":4294967296,"s":""})"),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 6");
  EXPECT_EQ(read_rec(R"({"n":30.5,"s":""})"), "invalid type: floating point `30.5`, expected u32 at line 1 column 6");
  EXPECT_EQ(read_rec(R"({"n":1,"s":7})"), "invalid type: integer `7`, expected a string at line 1 column 12");
  // String contents are never quoted in messages.
  EXPECT_EQ(read_rec(R"({"n":"secret","s":""})"), "invalid type: string, expected u32 at line 1 column 6");
  EXPECT_EQ(read_rec("[]"), "invalid type: sequence, expected struct Rec at line 1 column 1");
  // A malformed value where a field of another type is expected is a syntax error at its own
  // position, as a free-form read of the same text gives.
  for (const char* malformed : {R"({"n":1,"s":tru})", R"({"n":nul,"s":""})", R"({"n":1,"s":-})", R"({"n":-x,"s":""})",
                                R"({"n":"abc)", R"({"n":fals})"}) {
    auto free_form = json::read_value(malformed);
    ASSERT_FALSE(free_form) << malformed;
    // Both reads must give the same message, so a typed read may not report a wrong type before it
    // has found that the value is malformed.
    EXPECT_EQ(read_rec(malformed), free_form.error().message()) << malformed;
    EXPECT_EQ(read_rec(malformed).find("invalid type"), std::string::npos) << read_rec(malformed);
  }
  // Pins the column as well, since the loop above would also pass if both forms were wrong in the
  // same way.
  EXPECT_EQ(read_rec(R"({"n":1,"s":tru})"), "expected ident at line 1 column 15");
}

// Two choices are joined with "or"; three are listed after "one of".
TEST(JsonReaderTest, UnknownVariantMessage) {
  std::string_view two[] = {"macos", "windows"};
  std::string_view three[] = {"check", "action", "ui"};
  EXPECT_EQ(json::unknown_variant("linux", two), "unknown variant `linux`, expected `macos` or `windows`");
  EXPECT_EQ(json::unknown_variant("x", three), "unknown variant `x`, expected one of `check`, `action`, `ui`");
}

TEST(JsonWriterTest, EscapingAndFieldOrder) {
  std::string out;
  json::ObjectWriter w(out);
  w.field("type", "t").field("text", std::string_view("q\" b\\ \b\f\n\r\t \x01\x1f / é \xff", 21));
  // The smallest i64 is written as a subtraction because 9223372036854775808 does not fit a signed
  // 64-bit literal.
  w.field("n", std::int64_t{-9223372036854775807 - 1}).field("ok", true).null_field("z");
  // The writer's own fields keep the order of the calls, while the keys of an embedded value come
  // out sorted.
  w.json_field("v", nlohmann::json::parse(R"({"b":1,"a":[2.5,"x"]})"));
  // Closes the object, so out is complete JSON only after this call.
  w.end();
  EXPECT_EQ(out,
            "{\"type\":\"t\",\"text\":\"q\\\" b\\\\ \\b\\f\\n\\r\\t \\u0001\\u001f / é \xEF\xBF\xBD\","
            "\"n\":-9223372036854775808,\"ok\":true,\"z\":null,\"v\":{\"a\":[2.5,\"x\"],\"b\":1}}");
}
