/*
 * Fixes the text exchanged with the helper: where its socket is, how requests and replies are
 * written, and what the readers accept. Writing is compared byte by byte, since field order is
 * part of the format, while reading takes fields in any order and skips unknown ones. Requests are
 * also written and read back to show that nothing is lost. Faults are matched by a part of their
 * message, so the tables need not spell out each column.
 */
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/helper_protocol/helper_protocol.hpp"

namespace {

namespace protocol = tovelo_common::helper_protocol;
using protocol::HelperRequest;
using protocol::HelperResponse;
using tovelo_common::runtime::FunctionOutcome;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The variable is looked up at each call, so changes take effect at once. The test changes the
// whole process's environment and therefore unsets the variable at the end.
TEST(HelperProtocolTest, SocketPathFollowsTheEnvironment) {
  ::unsetenv("TOVELO_HELPER_SOCKET");
  EXPECT_EQ(protocol::socket_path(), "/var/run/tovelo/helper.sock");
  ::setenv("TOVELO_HELPER_SOCKET", "", 1);
  // Set but empty is not the same as unset: the empty path is returned and the default is not
  // used.
  EXPECT_EQ(protocol::socket_path(), "");
  ::setenv("TOVELO_HELPER_SOCKET", "/tmp/x/h.sock", 1);
  EXPECT_EQ(protocol::socket_path(), "/tmp/x/h.sock");
  ::unsetenv("TOVELO_HELPER_SOCKET");
}

// The version is not set here, so the 2 in the text is the default of a new request. The fields
// keep a fixed order while the keys inside params are sorted, which puts name before z.
TEST(HelperProtocolTest, RequestIsWrittenInKeyOrderAndReadBack) {
  HelperRequest q;
  q.catalog_dir = "/a/cat";
  q.scripts_base = "/a/base";
  q.function = "printer.reset";
  q.params = {{"z", 1}, {"name", "Printer \"1\""}};
  EXPECT_EQ(protocol::write_helper_request(q),
            R"({"version":2,"catalog_dir":"/a/cat","scripts_base":"/a/base","function":"printer.reset","params":{"name":"Printer \"1\"","z":1}})");
  auto back = protocol::read_helper_request(protocol::write_helper_request(q));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, q);

  // The presence of undo is what makes a request an undo. Until now it was unset and left no
  // member in the text.
  q.undo = nlohmann::json{{"params", nlohmann::json::object()}};
  EXPECT_THAT(protocol::write_helper_request(q), testing::EndsWith(R"(,"undo":{"params":{}}})"));
  back = protocol::read_helper_request(protocol::write_helper_request(q));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->is_undo());
}

TEST(HelperProtocolTest, RequestReading) {
  // The fields shared by the rows, without braces or version, so that a row can leave the version
  // out, repeat it or give it a wrong value.
  const std::string base = R"("catalog_dir":"/c","scripts_base":"/s","function":"f","params":{})";
  // An older version number is read as it stands, not refused by the reader. A null undo counts as
  // none, and the unknown member is skipped.
  auto ok = protocol::read_helper_request("{\"version\":1," + base + ",\"undo\":null,\"extra\":[1]}");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->version, 1u);
  EXPECT_FALSE(ok->is_undo());

  struct Case {
    // error is a part of the message, not the whole. The last row is 2 to the power of 32, one
    // more than a u32 holds.
    std::string text, error;
  } bad[] = {
      {"{" + base + "}", "missing field `version`"},
      {"{\"version\":2,\"version\":2," + base + "}", "duplicate field `version`"},
      {"{\"version\":\"2\"," + base + "}", "invalid type"},
      {"{\"version\":2,\"catalog_dir\":\"/c\",\"scripts_base\":\"/s\",\"function\":\"f\",\"params\":[]}", "invalid type"},
      {"\"text\"", "expected struct HelperRequest"},
      // Exactly one JSON object: the same fields as an array are no request.
      {R"([2,"/c","/s","f",{},{"x":1}])", "invalid type: sequence, expected struct HelperRequest"},
      {"{\"version\":2," + base + "} {}", "trailing characters"},
      {"{\"version\":4294967296," + base + "}", "u32"},
  };
  for (const auto& c : bad) {
    auto r = protocol::read_helper_request(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_THAT(r.error().message(), HasSubstr(c.error)) << c.text;
    EXPECT_THAT(r.error().message(), HasSubstr(" at line 1 column ")) << c.text;
  }
}

// The tag comes first at both levels: type in the reply, then status in the outcome. Outcomes
// without data, denied and timeout, consist of the tag alone.
TEST(HelperProtocolTest, ReplyWritingPutsTheTagFirst) {
  EXPECT_EQ(*protocol::write_helper_response(HelperResponse::refused("x", "")),
            R"({"type":"refused","code":"x","message":""})");
  // Ok takes the result and then the duration. The result's keys are sorted, but result still
  // precedes duration_ms.
  EXPECT_EQ(*protocol::write_helper_response(
                HelperResponse::outcome(FunctionOutcome{FunctionOutcome::Ok{{{"b", 1}, {"a", true}}, 12}})),
            R"({"type":"outcome","outcome":{"status":"ok","result":{"a":true,"b":1},"duration_ms":12}})");
  EXPECT_EQ(*protocol::write_helper_response(HelperResponse::outcome(FunctionOutcome{FunctionOutcome::Error{"c", "m"}})),
            R"({"type":"outcome","outcome":{"status":"error","code":"c","message":"m"}})");
  EXPECT_EQ(*protocol::write_helper_response(HelperResponse::outcome(FunctionOutcome{FunctionOutcome::Denied{}})),
            R"({"type":"outcome","outcome":{"status":"denied"}})");
  EXPECT_EQ(*protocol::write_helper_response(HelperResponse::outcome(FunctionOutcome{FunctionOutcome::Timeout{}})),
            R"({"type":"outcome","outcome":{"status":"timeout"}})");
  // A value JSON cannot carry is an encoding failure, never a silent null.
  EXPECT_FALSE(protocol::write_helper_response(
      HelperResponse::outcome(FunctionOutcome{FunctionOutcome::Ok{{{"x", std::nan("")}}, 1}})));
  // The constant can be sent when encoding has failed, without calling the encoder again. Its
  // length and text are pinned so that it stays identical to what the writer gives for the same
  // refusal.
  EXPECT_EQ(protocol::encode_failed_line.size(), 54u);
  EXPECT_EQ(*protocol::write_helper_response(HelperResponse::refused("encode_failed", "")), protocol::encode_failed_line);
}

// The first row puts the tag after the data it governs, at both levels, so the reader cannot
// depend on seeing the tag first. Extra members such as note are dropped and do not affect
// equality.
TEST(HelperProtocolTest, ReplyReading) {
  struct Good {
    std::string text;
    HelperResponse expected;
  } good[] = {
      {R"({"outcome":{"duration_ms":5,"result":{"a":1},"status":"ok"},"type":"outcome"})",
       HelperResponse::outcome(FunctionOutcome{FunctionOutcome::Ok{{{"a", 1}}, 5}})},
      {R"({"type":"refused","code":"x","message":"y","extra":1})", HelperResponse::refused("x", "y")},
      {R"({"type":"outcome","outcome":{"status":"denied","note":"n"}})",
       HelperResponse::outcome(FunctionOutcome{FunctionOutcome::Denied{}})},
      {R"({"type":"outcome","outcome":{"message":"m","status":"error","code":"c"}})",
       HelperResponse::outcome(FunctionOutcome{FunctionOutcome::Error{"c", "m"}})},
  };
  for (const auto& g : good) {
    auto r = protocol::read_helper_response(g.text);
    // Stops the test here on failure, because the next line dereferences the result.
    ASSERT_TRUE(r) << g.text << ": " << r.error();
    EXPECT_EQ(*r, g.expected) << g.text;
  }
  // Faults in the inner outcome are refused just like those of the reply: unknown tags, missing
  // fields, and durations that are negative or fractional. A repeated field is a fault even though
  // the reader ignores unknown ones.
  struct Bad {
    std::string text, error;
  } bad[] = {
      {R"({"type":"outcome","outcome":{"status":"ok","result":[],"duration_ms":5}})", "invalid type"},
      {R"({"type":"outcome","outcome":{"status":"ok","result":{},"duration_ms":-1}})", "u64"},
      {R"({"type":"outcome","outcome":{"status":"ok","result":{},"duration_ms":2.5}})", "floating point"},
      {R"({"type":"refused","code":"x","code":"y","message":""})", "duplicate field `code`"},
      {R"({"type":"refused","code":"x"})", "missing field `message`"},
      {R"({"type":"other"})", "unknown variant `other`"},
      {R"({"type":"outcome","outcome":{"status":"late"}})", "unknown variant `late`"},
      {R"({"type":5})", "variant identifier"},
      {R"({"type":"refused","code":"x","message":""} x)", "trailing characters"},
      {R"({"type":"outcome"})", "missing field `outcome`"},
      {R"({"type":"refused","code":1,"message":""})", "invalid type"},
      {"[]", "expected internally tagged enum HelperResponse"},
      {R"({"type":"outcome","outcome":{"status":"error","code":"c"}})", "missing field `message`"},
  };
  for (const auto& b : bad) {
    auto r = protocol::read_helper_response(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_THAT(r.error(), HasSubstr(b.error)) << b.text;
  }
}

}  // namespace
