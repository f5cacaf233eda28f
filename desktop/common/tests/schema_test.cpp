// The validator's own behaviour beyond the official suite: its messages, dialect choice, the
// refusal to fetch anything, and the limits on patterns and recursion.

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/schema/schema.hpp"

namespace {

using nlohmann::json;
using tovelo_common::schema::Dialect;
using tovelo_common::schema::Options;
using tovelo_common::schema::Registry;
using tovelo_common::schema::Validator;

Validator compiled(const json& schema, const Options& opt = {}) {
  auto v = Validator::compile(schema, opt);
  EXPECT_TRUE(v.has_value()) << (v ? "" : v.error().message);
  return *v;
}

// Folds both outcomes into one string, so that the tables below can list "valid" next to the
// expected messages.
std::string first_error(const json& schema, const json& value) {
  auto err = compiled(schema).validate(value);
  return err ? err->message() : "valid";
}

TEST(SchemaTest, FirstErrorIsPointerAndSentence) {
  const json params = json::parse(R"({
    "type": "object",
    "properties": {
      "ssid": {"type": "string", "minLength": 1, "maxLength": 32},
      "count": {"type": "integer", "minimum": 1, "maximum": 10},
      "tags": {"type": "array", "items": {"type": "string", "pattern": "^[a-z]+$"}, "maxItems": 2}
    },
    "required": ["ssid"],
    "additionalProperties": false
  })");
  // A message is the JSON Pointer, a space and a sentence. The root's pointer is empty, which is
  // why messages about the whole value begin with a space. A missing member is reported at the
  // object that lacks it, an extra one at its own pointer. In a pointer "~" is written "~0" and
  // "/" is written "~1", so the key a~/b appears as /a~0~1b.
  struct Case {
    const char* value;
    const char* message;
  } cases[] = {
      {R"({"ssid": "home"})", "valid"},
      {R"([])", " is an array, not an object"},
      {R"({})", " lacks the required member \"ssid\""},
      {R"({"ssid": 5})", "/ssid is an integer, not a string"},
      {R"({"ssid": ""})", "/ssid is shorter than 1 character"},
      {R"({"ssid": "home", "count": 1.5})", "/count is a number, not an integer"},
      {R"({"ssid": "home", "count": 11})", "/count is greater than 10"},
      {R"({"ssid": "home", "count": 0})", "/count is less than 1"},
      {R"({"ssid": "home", "tags": ["ok", "Bad"]})", "/tags/1 does not match the pattern \"^[a-z]+$\""},
      {R"({"ssid": "home", "tags": ["a", "b", "c"]})", "/tags has more than 2 items"},
      {R"({"ssid": "home", "extra": true})", "/extra is not allowed"},
      {R"({"ssid": "home", "a~/b": 1})", "/a~0~1b is not allowed"},
  };
  for (const auto& c : cases) EXPECT_EQ(first_error(params, json::parse(c.value)), c.message) << c.value;

  // When no branch of anyOf fits, the error describes the choice as a whole and not the failure of
  // one particular branch.
  EXPECT_EQ(first_error(json::parse(R"({"anyOf": [{"type": "string"}, {"type": "null"}]})"), 3),
            " matches none of the alternatives the schema allows");
  EXPECT_EQ(first_error(json::parse(R"({"type": ["string", "null", "boolean"]})"), 3),
            " is an integer, not a string, null or a boolean");
  EXPECT_EQ(first_error(json::parse(R"({"enum": ["a", "b"]})"), "c"), " is not one of the values the schema allows");
  // Neither 0.07 nor 0.01 is exact in binary, so a plain floating-point remainder would not be
  // zero. The value still has to count as 7 times 0.01.
  EXPECT_EQ(first_error(json::parse(R"({"multipleOf": 0.01})"), 0.07), "valid");
  EXPECT_EQ(first_error(json::parse(R"({"maxLength": 2})"), "\u00e9\u00e9"), "valid");  // characters, not bytes
}

TEST(SchemaTest, DialectComesFromSchemaElseNewest) {
  // prefixItems is a 2020-12 keyword. Without $schema it applies and the number 1 fails the string
  // rule; under draft-07 it is an unknown keyword, which is ignored, so the same array passes.
  const json prefix = json::parse(R"({"prefixItems": [{"type": "string"}]})");
  EXPECT_FALSE(compiled(prefix).is_valid(json::array({1})));
  json old = prefix;
  old["$schema"] = "http://json-schema.org/draft-07/schema#";
  EXPECT_TRUE(compiled(old).is_valid(json::array({1})));  // not a draft-07 keyword

  // An unrecognised dialect is an error at compile time and does not fall back to the default one.
  auto unknown = Validator::compile(json::parse(R"({"$schema": "https://example.com/my-dialect", "type": "string"})"));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message, "the dialect \"https://example.com/my-dialect\" is not one this validator knows");

  // A meta-schema that needs a vocabulary this validator lacks is refused, not half applied.
  Registry reg;
  // The value true marks a vocabulary as required, so a validator that lacks it must refuse the
  // schema.
  reg.add("https://example.com/meta", json::parse(R"({
    "$schema": "https://json-schema.org/draft/2020-12/schema",
    "$vocabulary": {"https://json-schema.org/draft/2020-12/vocab/core": true,
                    "https://json-schema.org/draft/2020-12/vocab/format-assertion": true}})"));
  Options opt;
  opt.registry = &reg;
  auto needs = Validator::compile(json::parse(R"({"$schema": "https://example.com/meta"})"), opt);
  ASSERT_FALSE(needs.has_value());
  // Just the name of the vocabulary is looked for, which leaves the rest of the wording free to
  // change.
  EXPECT_NE(needs.error().message.find("format-assertion"), std::string::npos);
}

TEST(SchemaTest, NothingIsFetched) {
  // Three kinds of dangling reference: an outside document, a JSON Pointer to a missing
  // definition, and an undeclared anchor. They fail at compile time, so validation never meets an
  // unresolved reference.
  for (const char* schema : {R"({"$ref": "https://example.com/schema.json"})", R"({"$ref": "#/$defs/missing"})",
                             R"({"$ref": "#nowhere"})"}) {
    auto v = Validator::compile(json::parse(schema));
    EXPECT_FALSE(v.has_value()) << schema;
  }
  auto v = Validator::compile(json::parse(R"({"$ref": "https://example.com/schema.json"})"));
  EXPECT_EQ(v.error().message,
            "the reference to \"https://example.com/schema.json\" names no schema this validator holds (nothing is "
            "fetched)");
  // The dialects' own meta-schemas are built in.
  auto meta = compiled(json::parse(R"({"$ref": "https://json-schema.org/draft/2020-12/schema"})"));
  // Checks that the built-in meta-schema really constrains: "type" may be a name or a list of
  // names, so the number 5 is rejected.
  EXPECT_TRUE(meta.is_valid(json::parse(R"({"type": "string"})")));
  EXPECT_FALSE(meta.is_valid(json::parse(R"({"type": 5})")));
}

TEST(SchemaTest, BadSchemasFailCompilation) {
  // Each schema breaks one rule of the schema language itself: an unknown type name, a negative
  // length, an unclosed group, a property that is no schema, a required that is no array, and a
  // zero divisor.
  for (const char* schema : {R"({"type": "text"})", R"({"minLength": -1})", R"({"pattern": "("})",
                             R"({"properties": {"a": 5}})", R"({"required": "a"})", R"({"multipleOf": 0})"}) {
    EXPECT_FALSE(Validator::compile(json::parse(schema)).has_value()) << schema;
  }
}

TEST(SchemaTest, PatternsAreEcmaScript) {
  // These rows pin down where ECMAScript differs from other regex dialects. White space includes
  // U+00A0 and U+2003, while \d covers ASCII digits alone. A dot matches neither a carriage return
  // nor U+2028, $ does not match before a final newline, and [^] matches any character. An escaped
  // surrogate pair stands for one character.
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  } cases[] = {
      {"^\\s$", "\u00a0", true},      {"^\\s$", "\u2003", true},      {"^\\S$", "\u00a0", false},
      {"^.$", "\r", false},           {"^.$", "\u2028", false},       {"^.$", "\u00e9", true},
      {"^a$", "a\n", false},          {"^\\d$", "\u0663", false},     {"^\\u00e9$", "\u00e9", true},
      {"^\\uD83D\\uDE00$", "\U0001F600", true},                       {"^\\u{1F600}$", "\U0001F600", true},
      {"^\\p{Lu}+$", "\u00c9A", true}, {"^\\p{Letter}+$", "\u00e9", true}, {"^[^]$", "\n", true},
      {"^\\/$", "/", true},
  };
  for (const auto& c : cases) {
    auto v = compiled(json{{"pattern", c.pattern}});
    EXPECT_EQ(v.is_valid(c.text), c.matches) << c.pattern;
  }
}

TEST(SchemaTest, PatternLimitFailsValidationInsteadOfHanging) {
  // The nested quantifiers can split 64 letters in 2^63 ways, and the final "!" makes every split
  // fail, so plain backtracking would practically never finish.
  const std::string text = std::string(64, 'a') + "!";
  auto v = compiled(json{{"pattern", "^(a+)+$"}});
  auto err = v.validate(text);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message(),
            " could not be checked against the pattern \"^(a+)+$\": matching it takes more work than allowed");
  // A limit hit is never turned into a success by "not".
  auto negated = compiled(json::parse(R"({"properties": {"p": {"not": {"pattern": "^(a+)+$"}}}})"));
  // The error has to travel up through "not" and keep its place: the pointer names the member p,
  // and is_valid answers false for a value that could not be decided.
  auto err2 = negated.validate(json{{"p", text}});
  ASSERT_TRUE(err2.has_value());
  EXPECT_EQ(err2->pointer, "/p");
  EXPECT_FALSE(negated.is_valid(json{{"p", text}}));
}

// Patterns that run in linear time pass over long texts, from one thread or several at once (each
// thread has its own matching stack); the backtracking limit above still holds.
TEST(SchemaTest, LinearPatternsPassOverLongTexts) {
  // The lengths go up to 1 << 20, which is 1,048,576 characters, so matching must not use up the
  // thread's stack or hit the work limit merely because the text is long.
  struct Case {
    const char* pattern;
    std::size_t length;
  } cases[] = {
      {"^(?:a|b)*$", 1500}, {"^(?:a|b)*$", 65536}, {"^(?:a|b)*$", 1 << 20},
      {"^(a|b)+$", 65536},  {"^(?:[^,]*,)*[^,]*$", 65536},
  };
  for (const auto& c : cases) {
    std::string text;
    // Puts a "b" at index 3, 10, 17 and so on, so both branches of the alternation are taken.
    // There is no comma, so in the last pattern the group repeats zero times and the tail takes
    // the whole text.
    for (std::size_t i = 0; i < c.length; ++i) text += i % 7 == 3 ? 'b' : 'a';
    auto v = compiled(json{{"pattern", c.pattern}});
    auto err = v.validate(text);
    // The streamed text is evaluated only when the expectation fails, which is exactly when err
    // holds a value.
    EXPECT_FALSE(err.has_value()) << c.pattern << " over " << c.length << ": " << err->message();
  }
  auto v = compiled(json{{"pattern", "^(?:a|b)*$"}});
  const std::string text(65536, 'a');
  // One slot per thread, sized before the threads start, so the counters need no lock. Separate
  // int elements may be written at the same time.
  std::vector<int> passed(4, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < passed.size(); ++t) {
    // The validator and the text are shared by reference, but t is copied because the loop goes on
    // changing it.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) passed[t] += v.is_valid(text) ? 1 : 0;
    });
  }
  // The counters may be read only after the joins.
  for (auto& th : threads) th.join();
  EXPECT_EQ(passed, std::vector<int>(4, 20));
}

TEST(SchemaTest, EndlessSelfReferenceFailsValidation) {
  // Each schema leads back to itself without moving into the value, so evaluation can never reach
  // an end. Such a cycle compiles, because recursion is legal in a schema, and it is stopped
  // during validation. The "not" row shows that stopping is reported as a failure and is not
  // inverted into success.
  for (const char* schema : {R"({"$ref": "#"})", R"({"not": {"$ref": "#"}})", R"({"anyOf": [{"$ref": "#"}]})"}) {
    auto v = compiled(json::parse(schema));
    auto err = v.validate(1);
    ASSERT_TRUE(err.has_value()) << schema;
    // Compares the sentence alone, which leaves out the pointer and the space that message() puts
    // before it.
    EXPECT_EQ(err->sentence, "could not be checked: the schema refers to itself too deeply");
  }
}

TEST(SchemaTest, FormatIsOnlyAnAnnotation) {
  // Tried under the default dialect and again under draft 7: "not an address" is no email and
  // "999" is no IPv4 address, yet both pass.
  auto v = compiled(json::parse(R"({"format": "email"})"));
  EXPECT_TRUE(v.is_valid("not an address"));
  Options opt;
  opt.default_dialect = Dialect::Draft7;
  EXPECT_TRUE(compiled(json::parse(R"({"format": "ipv4"})"), opt).is_valid("999"));
}

TEST(SchemaTest, CompiledValidatorIsSharedSafely) {
  auto v = compiled(json::parse(R"({"type": "object", "properties": {"a": {"pattern": "^x"}}})"));
  Validator copy = v;  // copies share the compiled tree
  EXPECT_TRUE(copy.is_valid(json{{"a", "xy"}}));
  EXPECT_FALSE(v.is_valid(json{{"a", "yx"}}));
}

}  // namespace
