/*
 * Holds the JSON protocol between the app and its service to its exact text, in both directions.
 * App messages are filled in as structs, wrapped in AppMessage and serialized, then compared byte
 * for byte. Service frames go through ServerMessage::deserialize and are compared as values or by
 * the text of their failure. The small word types are also read on their own, once from a parsed
 * Value and once straight from the text, because the two ways can report different errors for the
 * same input. The last test reads seed files from the source tree, so that tree must be there at
 * run time.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "common/generated/protocol/app_message.hpp"
#include "common/generated/protocol/server_message.hpp"

namespace {

namespace p = tovelo_common::generated::protocol;
using tovelo_common::json::Value;

// Sets four strings and nothing else. The platform is left to its default, which the expected
// texts show as "macos", and chip, memory_gb and last_scan stay unset, so their keys must be
// missing from the output.
p::AppMessageStartProblemDevice plain_device() {
  p::AppMessageStartProblemDevice d;
  d.os_version = "14.5";
  d.model = "Mac14,2";
  d.app_version = "0.4.4";
  d.catalog_version = "2026.1";
  return d;
}

// ---- messages from the app ----

struct Golden {
  // Printed when the comparison fails, to tell the rows apart.
  const char* name;
  // Each row passes one of the nested structs, which converts to AppMessage; the "type" member of
  // the text follows from which struct it was.
  p::AppMessage message;
  // The whole output, key order included: a moved key fails even though it would be the same JSON
  // object.
  const char* text;
};

// Struct members are written in a fixed order that is not alphabetical, and an unset optional
// member drops its key instead of writing null.
TEST(ProtocolTest, AppMessagesHaveTheirExactText) {
  // Values are given by position, so a field added in the middle of Hello shifts those after it.
  // The last {} leaves resume unset; the copy below sets it to cover the other form.
  p::AppMessage::Hello hello{1, "tok", "dev-1", "0.4.4", p::DevicePlatform::macos, "14.5", "2026.1", "en-US", {}};
  p::AppMessage::Hello resume = hello;
  resume.resume = p::AppMessageHelloResume{"p1", 42};

  p::AppMessage::StartProblem start;
  start.problem_id = "p1";
  start.text = "Wi-Fi \"home\" \\ drops\n\x01 caf\xc3\xa9 \xe2\x9c\x93";
  start.device = plain_device();

  // Copied from the plain message, which has no source, attachments or earlier turns and whose
  // text therefore lacks those three keys.
  p::AppMessage::StartProblem full = start;
  full.text = "x";
  full.source = p::StartSource::quick_bar;
  // An attachment writes just the members it has: the screenshot gets mime and data_base64 but no
  // text, the error text gets text alone.
  full.attachments = {p::Attachment{p::AttachmentKind::screenshot, p::AttachmentMime::image_png, "iVBO", {}},
                      p::Attachment{p::AttachmentKind::error_text, {}, {}, "boom"}};
  full.device.chip = "M2";
  full.device.memory_gb = 16;
  // Free-form JSON does not follow the fixed order of the structs. Its keys come out sorted at
  // both levels: "at" before "result", and inside it "a" before "z", though both pairs are given
  // the other way round here.
  full.device.last_scan = Value::parse(R"({"result":{"z":1,"a":[true,null]},"at":5})");
  full.earlier = std::vector<p::AppMessageStartProblemEarlier>{{p::TurnRole::user, "hi"}, {p::TurnRole::assistant, "yo"}};

  // An empty object is not the same as no result: Value::object() is written as "result":{}, while
  // the {} in the denied message below leaves the key out.
  p::AppMessage::FunctionResult ok_result{"p1", "c1", p::FunctionStatus::ok, Value::object(), {}, 12};
  // The keys b, a must come out as a, b. The -1 shows that a negative duration is written as it
  // is.
  p::AppMessage::FunctionResult sorted{"p1", "c1", p::FunctionStatus::ok, Value::parse(R"({"b":1,"a":2})"), {}, -1};
  // The outcome members are independent optionals: this one carries an error but neither a result
  // nor a duration, and both of those keys must be absent.
  p::AppMessage::FunctionResult failed{"p1", "c1", p::FunctionStatus::error, {}, p::ErrorInfo{"no_route", "No route"}, {}};
  p::AppMessage::FunctionResult denied{"p1", "c1", p::FunctionStatus::denied, {}, {}, {}};

  // The picture becomes a nested object with the keys png, width and height, placed after "text"
  // and before "duration_ms". The two {} are the kind and the error, which a successful reply does
  // not carry.
  p::AppMessage::ControlReply shot{"p1", "r1", true, "here", p::AppMessageControlReplyImage{"AAAA", 800, 600},
                                   {}, {}, 250};
  p::AppMessage::ControlReply refused{"p1", "r2", false, {}, {}, p::ControlReplyKind::took_over, "user moved", {}};
  // A screenshot step that failed after taking its picture: "image" after "text", before "kind".
  p::AppMessage::ControlReply shot_failed{"p1", "r3", false, "partly", p::AppMessageControlReplyImage{"BBBB", 4, 3},
                                          p::ControlReplyKind::failed, "window closed", 9};

  // A plain bool is written even when false, as "auto":false shows, whereas an unset always_allow
  // drops its key. The stop row uses the lowest 64-bit integer, so the sign and all 19 digits must
  // survive; a detour through a double would lose some of them.
  const Golden cases[] = {
      {"hello", hello,
       R"({"type":"hello","protocol":1,"token":"tok","device_id":"dev-1","app_version":"0.4.4","platform":"macos","os_version":"14.5","catalog_version":"2026.1","locale":"en-US"})"},
      {"hello resume", resume,
       R"({"type":"hello","protocol":1,"token":"tok","device_id":"dev-1","app_version":"0.4.4","platform":"macos","os_version":"14.5","catalog_version":"2026.1","locale":"en-US","resume":{"problem_id":"p1","last_seq":42}})"},
      {"start plain", start,
       "{\"type\":\"start_problem\",\"problem_id\":\"p1\",\"text\":\"Wi-Fi \\\"home\\\" \\\\ drops\\n\\u0001 caf\xc3\xa9 "
       "\xe2\x9c\x93\",\"device\":{\"platform\":\"macos\",\"os_version\":\"14.5\",\"model\":\"Mac14,2\","
       "\"app_version\":\"0.4.4\",\"catalog_version\":\"2026.1\"}}"},
      {"start full", full,
       R"({"type":"start_problem","problem_id":"p1","text":"x","source":"quick_bar","attachments":[{"kind":"screenshot","mime":"image/png","data_base64":"iVBO"},{"kind":"error_text","text":"boom"}],"device":{"platform":"macos","os_version":"14.5","model":"Mac14,2","chip":"M2","memory_gb":16,"app_version":"0.4.4","catalog_version":"2026.1","last_scan":{"at":5,"result":{"a":[true,null],"z":1}}},"earlier":[{"role":"user","text":"hi"},{"role":"assistant","text":"yo"}]})"},
      {"user message", p::AppMessage::UserMessage{"p1", "more", {}},
       R"({"type":"user_message","problem_id":"p1","text":"more"})"},
      {"approved by user", p::AppMessage::CallApproved{"p1", "c1", false, true},
       R"({"type":"call_approved","problem_id":"p1","call_id":"c1","auto":false,"always_allow":true})"},
      {"approved by setting", p::AppMessage::CallApproved{"p1", "c1", true, {}},
       R"({"type":"call_approved","problem_id":"p1","call_id":"c1","auto":true})"},
      {"ok empty result", ok_result,
       R"({"type":"function_result","problem_id":"p1","call_id":"c1","status":"ok","result":{},"duration_ms":12})"},
      {"sorted result", sorted,
       R"({"type":"function_result","problem_id":"p1","call_id":"c1","status":"ok","result":{"a":2,"b":1},"duration_ms":-1})"},
      {"error result", failed,
       R"({"type":"function_result","problem_id":"p1","call_id":"c1","status":"error","error":{"code":"no_route","message":"No route"}})"},
      {"denied", denied, R"({"type":"function_result","problem_id":"p1","call_id":"c1","status":"denied"})"},
      {"user event", p::AppMessage::UserEvent{"p1", p::UserEventKind::opened_settings, {}},
       R"({"type":"user_event","problem_id":"p1","event":"opened_settings"})"},
      {"user event call", p::AppMessage::UserEvent{"p1", p::UserEventKind::undo_failed, "c9"},
       R"({"type":"user_event","problem_id":"p1","event":"undo_failed","call_id":"c9"})"},
      {"end", p::AppMessage::EndProblem{"p1", p::EndReason::new_problem},
       R"({"type":"end_problem","problem_id":"p1","reason":"new_problem"})"},
      {"stop", p::AppMessage::StopTurn{"p1", std::numeric_limits<std::int64_t>::min()},
       R"({"type":"stop_turn","problem_id":"p1","seen_seq":-9223372036854775808})"},
      {"control screenshot", shot,
       R"({"type":"control_reply","problem_id":"p1","request_id":"r1","ok":true,"text":"here","image":{"png":"AAAA","width":800,"height":600},"duration_ms":250})"},
      {"control refused", refused,
       R"({"type":"control_reply","problem_id":"p1","request_id":"r2","ok":false,"kind":"took_over","error":"user moved"})"},
      {"control image and kind", shot_failed,
       R"({"type":"control_reply","problem_id":"p1","request_id":"r3","ok":false,"text":"partly","image":{"png":"BBBB","width":4,"height":3},"kind":"failed","error":"window closed","duration_ms":9})"},
  };
  // EXPECT instead of ASSERT lets one run report every row that differs.
  for (const Golden& c : cases) EXPECT_EQ(c.message.serialize(), c.text) << c.name;
}

// Checks the builders that turn the outcome of a function call into a FunctionResult, so callers
// need not know which optional members belong to which status.
TEST(ProtocolTest, FunctionOutcomesBecomeTheirResultMessages) {
  using R = p::AppMessage::FunctionResult;
  // A default Value still gives "result":{}, so an ok message has a result object even when the
  // function returned nothing. A duration of 0 counts as set and is written.
  EXPECT_EQ(p::AppMessage(R::of_ok("p1", "c1", Value(), 0)).serialize(),
            R"({"type":"function_result","problem_id":"p1","call_id":"c1","status":"ok","result":{},"duration_ms":0})");
  // Takes no duration, and the text has no "duration_ms" at all rather than a zero.
  EXPECT_EQ(p::AppMessage(R::of_timeout("p1", "c1")).serialize(),
            R"({"type":"function_result","problem_id":"p1","call_id":"c1","status":"timeout"})");
  EXPECT_EQ(p::AppMessage(R::of_denied("p1", "c1")).serialize(),
            R"({"type":"function_result","problem_id":"p1","call_id":"c1","status":"denied"})");

  // Cut by characters, not bytes: a two-byte character counts once.
  std::string code(69, 'c');
  // Now 70 characters. The cut to 64 removes the X and the last five c's, which leaves exactly 64
  // c's.
  code += "X";
  std::string message;
  // 1500 characters of two bytes each make 3000 bytes.
  for (int i = 0; i < 1500; ++i) message += "\xc3\xa9";
  R e = R::of_error("p1", "c1", code, message);
  EXPECT_EQ(e.error->code, std::string(64, 'c'));
  // 2000 bytes are 1000 characters, so the limit is 1000 characters. A limit of 1000 bytes would
  // have left 1000 here, and one of 2000 bytes would pass this line, which is why the next ones
  // test cut_chars directly.
  EXPECT_EQ(e.error->message.size(), 2000u);
  // Three characters are five bytes here, since the check mark takes three and must not be split.
  // The literal is broken before the d because d is a hex digit and would otherwise be read as
  // part of the \x93 escape.
  EXPECT_EQ(p::cut_chars("ab\xe2\x9c\x93" "d", 3), "ab\xe2\x9c\x93");
  // A limit beyond the length returns the text unchanged, without padding or an error.
  EXPECT_EQ(p::cut_chars("abc", 10), "abc");
  EXPECT_EQ(p::cut_chars("abc", 0), "");
}

// A word is accepted either as a plain string or as an object whose single key is the word and
// whose value is null.
TEST(ProtocolTest, WordReadersTakeAStringOrASingleKeyObject) {
  EXPECT_EQ(*p::StartSource::deserialize(Value("quick_bar")), p::StartSource::quick_bar);
  EXPECT_EQ(*p::StartSource::deserialize(Value::parse(R"({"quick_bar":null})")), p::StartSource::quick_bar);
  EXPECT_EQ(*p::EndReason::deserialize(Value("app_quit")), p::EndReason::app_quit);
  EXPECT_EQ(*p::UserEventKind::deserialize(Value("steps_done")), p::UserEventKind::steps_done);
  EXPECT_EQ(*p::AttachmentKind::deserialize(Value("error_text")), p::AttachmentKind::error_text);

  struct Bad {
    Value value;
    const char* description;
  };
  // The wrong word and the wrong integer are quoted back in these errors; the reader of service
  // frames further down must not do that. Case matters, so "Quick_Bar" is unknown. An object with
  // no key and one with two keys are told apart, and an array or a number is refused before any
  // word is looked at.
  const Bad bad[] = {
      {Value("Quick_Bar"),
       "unknown variant `Quick_Bar`, expected one of `bar`, `chip`, `scan`, `quick_bar`"},
      {Value::parse(R"({"quick_bar":1})"), "invalid type: integer `1`, expected unit variant"},
      {Value::parse("{}"), "invalid value: an empty map, expected a map with a single key"},
      {Value::parse(R"({"bar":null,"chip":null})"),
       "invalid value: a map with several keys, expected a map with a single key"},
      {Value(3), "invalid type: integer `3`, expected variant identifier"},
      {Value::parse("[]"), "invalid type: sequence, expected variant identifier"},
  };
  for (const Bad& b : bad) {
    auto r = p::StartSource::deserialize(b.value);
    // Stops here on an unexpected success, because the error() read next exists only on failure.
    ASSERT_FALSE(r) << b.value.dump();
    // The description is the error without a position; the next test compares message(), which
    // adds the line and column.
    EXPECT_EQ(r.error().description, b.description);
  }
}

// Reading straight from the text meets the keys in the order they were written, and the first
// fault met is the one reported. Going through a parsed Value first could hide that order.
TEST(ProtocolTest, WordReadersJudgeTheTextInItsOwnOrder) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      // Sorted, "bar" would come first and the error would be about several keys.
      {R"({"zzz":null,"bar":null})", "unknown variant `zzz`, expected one of `bar`, `chip`, `scan`, `quick_bar` at line 1 column 2"},
      {"{\"bar\":null,\n \"aaa\":null}", "invalid value: a map with several keys, expected a map with a single key at line 2 column 2"},
      {R"({"chip":1,"bar":null})", "invalid type: integer `1`, expected unit variant at line 1 column 9"},
      {R"( {"scan":null} )", "ok"},
  };
  for (const auto& c : cases) {
    // The callback gets the Reader at the start of the value; the last row also depends on read()
    // accepting what remains after it when that is just white space.
    auto r = tovelo_common::json::read(c.text, [](tovelo_common::json::Reader& rd) { return p::StartSource::deserialize(rd); });
    // Success and failure are folded into one string, so a row that should fail but reads shows up
    // as "ok" against the expected message.
    EXPECT_EQ(r ? std::string("ok") : r.error().message(), c.message) << c.text;
  }
}

// The result has two layers: the outer one says whether reading worked, the inner one whether
// there is a mime type.
TEST(ProtocolTest, MimeReaderTreatsNullAsNoMime) {
  auto none = p::AttachmentMime::deserialize(Value(nullptr));
  ASSERT_TRUE(none);
  // One dereference: the read succeeded, and the optional inside is empty.
  EXPECT_FALSE(*none);
  auto png = p::AttachmentMime::deserialize(Value("image/png"));
  ASSERT_TRUE(png);
  // Two dereferences, through the result and then the optional.
  EXPECT_EQ(**png, p::AttachmentMime::image_png);
  // An unknown type is a failure of the outer layer, not an empty mime, so it can't be mistaken
  // for null.
  EXPECT_FALSE(p::AttachmentMime::deserialize(Value("image/gif")));
}

// ---- messages from the service ----

TEST(ProtocolTest, ServiceMessagesRead) {
  {
    // "type" comes last on purpose: the members in front of it must be kept until the reader knows
    // which message they belong to.
    auto m = p::ServerMessage::deserialize(R"({"seq":3,"problem_id":"p1","type":"problem_started"})");
    // The text after << is evaluated only when the assertion fails, so error() is not called on a
    // message that was read.
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(*m, p::ServerMessage(p::ServerMessage::ProblemStarted{"p1", 3}));
  }
  {
    // "hint" is not a member of this message and is skipped together with the array and object
    // nested in it. The seq of -1 shows that negative numbers are accepted.
    auto m = p::ServerMessage::deserialize(
        R"({"type":"call_proceed","problem_id":"p1","seq":-1,"call_id":"c1","hint":[1,{"x":[2]}]})");
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(*m, p::ServerMessage(p::ServerMessage::CallProceed{"p1", -1, "c1"}));
  }
  {
    auto m = p::ServerMessage::deserialize(
        R"({"type":"hello_ok","protocol":1,"server_version":"1.2","user":{"email":"a@b.c","name":"x"}})");
    ASSERT_TRUE(m) << m.error().message();
    // Unknown members are skipped inside nested objects too: the user's "name" leaves no trace.
    // The four {} are the optional members that the frame leaves out.
    p::ServerMessage::HelloOk want{1, "1.2", {"a@b.c"}, {}, {}, {}, {}};
    EXPECT_EQ(*m, p::ServerMessage(want));
  }
  {
    // An explicit null for resumed_problem_id must read the same as a missing key, while the order
    // of the features is kept.
    auto m = p::ServerMessage::deserialize(
        R"({"type":"hello_ok","protocol":1,"server_version":"1.2","user":{"email":"e"},"min_app_version":"0.4",)"
        R"("catalog_version":"7","resumed_problem_id":null,"features":["stop_turn","conversation"]})");
    ASSERT_TRUE(m) << m.error().message();
    const auto& h = std::get<p::ServerMessage::HelloOk>(m->value);
    EXPECT_EQ(h.min_app_version, "0.4");
    EXPECT_EQ(h.catalog_version, "7");
    EXPECT_FALSE(h.resumed_problem_id);
    EXPECT_EQ(h.features, (std::vector<std::string>{"stop_turn", "conversation"}));
  }
  {
    // A null problem_id is fine here because an error need not belong to a problem; in
    // problem_started, where the member is required, null is refused.
    auto m = p::ServerMessage::deserialize(
        R"({"type":"error","code":"app_too_old","message":"update","problem_id":null,"fatal":true})");
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(*m, p::ServerMessage(p::ServerMessage::Error{p::ErrorCode::app_too_old, "update", {}, true}));
  }
  {
    auto m = p::ServerMessage::deserialize(
        " {\"type\":\"assistant_text\",\"problem_id\":\"p1\",\"seq\":9223372036854775807,\"message_id\":\"m1\","
        "\"delta\":\"Hel\\u00e9\",\"done\":false}\r\n\t");
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(*m, p::ServerMessage(p::ServerMessage::AssistantText{"p1", std::numeric_limits<std::int64_t>::max(), "m1",
                                                                   "Hel\xc3\xa9", false}));
  }
  {
    // The function name is passed on as plain text, dot included, and the extra member of
    // "approval" is skipped.
    auto m = p::ServerMessage::deserialize(
        R"({"type":"function_call","problem_id":"p1","seq":4,"call_id":"c1","function":"network.ping",)"
        R"("params":{"target":"router","n":[1,2.5]},"approval":{"required":true,"extra":0}})");
    ASSERT_TRUE(m) << m.error().message();
    const auto& f = std::get<p::ServerMessage::FunctionCall>(m->value);
    // The expected keys are given in the other order: params are compared as JSON values, not as
    // text.
    EXPECT_EQ(f.params, Value::parse(R"({"n":[1,2.5],"target":"router"})"));
    EXPECT_FALSE(f.why);
    EXPECT_TRUE(f.approval.required);
  }
  {
    // The reason uses the object form of a word, so the service reader accepts both forms just as
    // the stand-alone word readers do.
    auto m = p::ServerMessage::deserialize(
        R"({"type":"call_blocked","problem_id":"p1","seq":5,"call_id":"c1","reason":{"not_allowed":null}})");
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(std::get<p::ServerMessage::CallBlocked>(m->value).reason, p::BlockReason::not_allowed);
  }
  {
    // One optional is null and the other is set, so mixing up title and summary would show.
    auto m = p::ServerMessage::deserialize(
        R"({"type":"problem_update","problem_id":"p1","seq":6,"status":"not_fixed","title":null,"summary":"s"})");
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(*m, p::ServerMessage(p::ServerMessage::ProblemUpdate{"p1", 6, p::ProblemState::not_fixed, {}, "s"}));
  }
  {
    // The two numbers differ so that swapping seq and seen_seq would fail the comparison.
    auto m = p::ServerMessage::deserialize(R"({"type":"turn_stopped","problem_id":"p1","seq":7,"seen_seq":6})");
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(*m, p::ServerMessage(p::ServerMessage::TurnStopped{"p1", 7, 6}));
  }
  {
    // A control request has no seq, and the frame must read without one. The null outcome ends up
    // unset.
    auto m = p::ServerMessage::deserialize(
        R"({"type":"control_request","problem_id":"p1","request_id":"r1","op":"action",)"
        R"("input":{"coordinate":[10,20]},"outcome":null,"page":"wifi"})");
    ASSERT_TRUE(m) << m.error().message();
    const auto& c = std::get<p::ServerMessage::ControlRequest>(m->value);
    EXPECT_EQ(c.op, p::ControlOp::action);
    EXPECT_EQ(c.input, Value::parse(R"({"coordinate":[10,20]})"));
    EXPECT_FALSE(c.outcome);
    EXPECT_EQ(c.page, "wifi");
  }
}

// Each case: a frame that must be refused whole, and the text its failure must hold.
TEST(ProtocolTest, ServiceFramesAreRefusedWhole) {
  // A function_call without braces, params and approval. Each row that uses it adds those itself,
  // so its only fault is the one the row is about.
  const std::string call = R"("type":"function_call","problem_id":"p1","seq":4,"call_id":"c1","function":"f")";
  struct Case {
    std::string frame;
    // Part of the expected description, not always the whole: some rows stop after "unknown
    // variant for `status`".
    std::string description;
  };
  // Duplicates are refused instead of letting the last one win, even when both values agree or the
  // first is null. Integers are judged by how they are written: 4.0 and 4e2 are whole numbers but
  // count as floating point, and 9223372036854775808 is one above the largest i64. Errors inside
  // nested objects name the inner field, as in "missing field `required`", but a bad array element
  // is reported under the array's own name, `features`.
  const Case cases[] = {
      // envelope
      {R"({"problem_id":"p1","seq":1})", "missing field `type`"},
      {"{}", "missing field `type`"},
      {R"({"type":"problem_started","problem_id":"p1","seq":1,"type":"problem_started"})", "duplicate field `type`"},
      {R"({"seq":1,"type":"problem_started","problem_id":"p1","type":"error"})", "duplicate field `type`"},
      {R"({"type":"paused_everything","problem_id":"p1"})",
       "unknown variant for `type`, expected one of `hello_ok`, `error`, `problem_started`, `assistant_text`, "
       "`function_call`, `call_proceed`, `call_blocked`, `problem_update`, `turn_stopped`, `control_request`"},
      {R"({"type":1})", "invalid type for `type`: a number, expected a string"},
      {R"({"type":{"error":null}})", "invalid type for `type`: a map, expected a string"},
      {R"([{"type":"error"}])", "invalid type: a sequence, expected a map"},
      {R"("secret")", "invalid type: a string, expected a map"},
      {R"({"type":"problem_started","problem_id":"p1","seq":1}{"type":"problem_started","problem_id":"p1","seq":1})",
       "trailing characters"},
      {R"({"type":"problem_started","problem_id":"p1","seq":1)", "EOF while parsing an object"},
      // integers
      {R"({"type":"problem_started","problem_id":"p1","seq":4.0})",
       "invalid type for `seq`: floating point, expected i64"},
      {R"({"type":"problem_started","problem_id":"p1","seq":4e2})",
       "invalid type for `seq`: floating point, expected i64"},
      {R"({"type":"problem_started","problem_id":"p1","seq":"4"})", "invalid type for `seq`: a string, expected i64"},
      {R"({"type":"problem_started","problem_id":"p1","seq":9223372036854775808})",
       "invalid value for `seq`: integer out of range, expected i64"},
      {R"({"type":"problem_started","problem_id":"p1","seq":-9223372036854775809})",
       "invalid value for `seq`: integer out of range, expected i64"},
      {R"({"type":"problem_started","problem_id":"p1","seq":123456789012345678901234567890})",
       "invalid value for `seq`: integer out of range, expected i64"},
      // missing, null, wrong type, duplicate
      {R"({"type":"problem_started","problem_id":"p1"})", "missing field `seq`"},
      {R"({"type":"problem_started","problem_id":null,"seq":1})", "invalid type for `problem_id`: null, expected a string"},
      {R"({"type":"problem_started","problem_id":"p1","seq":1,"seq":2})", "duplicate field `seq`"},
      {R"({"type":"error","code":"server_error","message":"m","problem_id":null,"problem_id":"p","fatal":false})",
       "duplicate field `problem_id`"},
      {R"({"type":"error","code":"server_error","message":"m"})", "missing field `fatal`"},
      {R"({"type":"error","code":"server_error","message":"m","fatal":"yes"})",
       "invalid type for `fatal`: a string, expected a boolean"},
      {R"({"type":"assistant_text","problem_id":"p1","seq":1,"message_id":"m","delta":"d","done":null})",
       "invalid type for `done`: null, expected a boolean"},
      {R"({"type":"assistant_text","problem_id":"p1","seq":1,"message_id":"m","delta":7,"done":true})",
       "invalid type for `delta`: a number, expected a string"},
      {"{" + call + R"(,"params":{}})", "missing field `approval`"},
      {"{" + call + R"(,"params":null,"approval":{"required":false}})",
       "invalid type for `params`: null, expected a map"},
      {"{" + call + R"(,"params":[],"approval":{"required":false}})",
       "invalid type for `params`: a sequence, expected a map"},
      {"{" + call + R"(,"params":{},"approval":{}})", "missing field `required`"},
      {"{" + call + R"(,"params":{},"approval":{"required":1}})",
       "invalid type for `required`: a number, expected a boolean"},
      {"{" + call + R"(,"params":{},"why":false,"approval":{"required":true}})",
       "invalid type for `why`: a boolean, expected a string"},
      {R"({"type":"hello_ok","protocol":1,"server_version":"1"})", "missing field `user`"},
      {R"({"type":"hello_ok","protocol":1,"server_version":"1","user":{"name":"n"}})", "missing field `email`"},
      {R"({"type":"hello_ok","protocol":1,"server_version":"1","user":{"email":"e"},"features":["a",2]})",
       "invalid type for `features`: a number, expected a string"},
      {R"({"type":"hello_ok","protocol":1,"server_version":"1","user":"e"})",
       "invalid type for `user`: a string, expected a map"},
      // words
      {R"({"type":"problem_update","problem_id":"p1","seq":1,"status":"paused"})",
       "unknown variant for `status`, expected one of `diagnosing`, `waiting_for_user`, `fixing`, `verifying`, "
       "`fixed`, `not_fixed`, `refused`, `ended`"},
      {R"({"type":"problem_update","problem_id":"p1","seq":1,"status":"Fixed"})", "unknown variant for `status`"},
      {R"({"type":"problem_update","problem_id":"p1","seq":1,"status":{"fixed":1}})",
       "invalid type for `status`: a number, expected null"},
      {R"({"type":"problem_update","problem_id":"p1","seq":1,"status":{}})",
       "invalid value for `status`: an empty map, expected a word"},
      {R"({"type":"problem_update","problem_id":"p1","seq":1,"status":{"fixed":null,"ended":null}})",
       "invalid value for `status`: a map with several keys, expected a word"},
      {R"({"type":"problem_update","problem_id":"p1","seq":1,"status":["fixed"]})",
       "invalid type for `status`: a sequence, expected a word"},
      {R"({"type":"call_blocked","problem_id":"p1","seq":1,"call_id":"c","reason":"because"})",
       "unknown variant for `reason`, expected `not_allowed` or `server_error`"},
      {R"({"type":"error","code":"teapot","message":"m","fatal":true})", "unknown variant for `code`"},
      {R"({"type":"control_request","problem_id":"p1","request_id":"r","op":"click"})", "unknown variant for `op`"},
      {R"({"type":"control_request","problem_id":"p1","request_id":"r","op":"end","outcome":"won"})",
       "unknown variant for `outcome`"},
      {R"({"type":"control_request","problem_id":"p1","request_id":"r","op":"action","input":"click"})",
       "invalid type for `input`: a string, expected a map"},
      {R"({"type":"control_request","problem_id":"p1","op":"action"})", "missing field `request_id`"},
      // a skipped member must still be well-formed JSON
      {R"({"type":"problem_started","problem_id":"p1","seq":1,"x":[1,}})", "expected value"},
  };
  for (const Case& c : cases) {
    auto m = p::ServerMessage::deserialize(c.frame);
    // Streams the frame, since the rows have no names.
    ASSERT_FALSE(m) << c.frame;
    // A search rather than equality, so the rows may give just the part that matters.
    EXPECT_NE(m.error().description.find(c.description), std::string::npos)
        << c.frame << "\n  got: " << m.error().description;
    // All frames are a single line, so the line is fixed at 1; the column must be present, but its
    // value is not checked.
    EXPECT_NE(m.error().message().find(" at line 1 column "), std::string::npos) << m.error().message();
  }
}

TEST(ProtocolTest, ServiceReaderNeverQuotesTheFrame) {
  // Frames carry private text: no failure text repeats a value of the frame.
  const char* frames[] = {
      R"({"type":"assistant_text","problem_id":"p1","seq":"SECRET","message_id":"m","delta":"d","done":true})",
      R"({"type":"problem_update","problem_id":"p1","seq":1,"status":"SECRET"})",
      R"({"type":"problem_update","problem_id":"p1","seq":1,"status":{"SECRET":null}})",
      R"({"type":"SECRET"})",
      R"({"type":"problem_started","problem_id":"p1","seq":13371337.5})",
      R"({"type":"problem_started","problem_id":"p1","seq":13371337133713371337133})",
      R"({"type":"assistant_text","problem_id":"p1","seq":1,"message_id":"m","delta":13371337,"done":true})",
  };
  // The markers stand where private data could reach an error text: a value of the wrong type, an
  // unknown word, the key of a word object, the message type itself, and numbers that are
  // fractional, too large or in the place of a string.
  for (const char* frame : frames) {
    auto m = p::ServerMessage::deserialize(frame);
    ASSERT_FALSE(m) << frame;
    // message() is searched rather than the description, so the position is covered as well. The
    // frames are far shorter than 1337 characters, so a column number can't trip the check below
    // by chance.
    EXPECT_EQ(m.error().message().find("SECRET"), std::string::npos) << m.error().message();
    EXPECT_EQ(m.error().message().find("1337"), std::string::npos) << m.error().message();
  }
}

// Each word must read back to the value of its own index. The loop takes the words from the table
// itself, so it proves that table and reader agree, not what the words are.
TEST(ProtocolTest, ProblemStateWordsReadBack) {
  for (std::size_t i = 0; i < p::ProblemState::words.size(); ++i) {
    auto s = p::ProblemState::variant_from_str(p::ProblemState::words[i]);
    ASSERT_TRUE(s);
    EXPECT_EQ(static_cast<std::size_t>(s->value), i);
  }
  // Unlike the frame reader, variant_from_str quotes the unknown text in its error. Passing that
  // error on from a frame would break the rule that failures never repeat a value of the frame.
  auto bad = p::ProblemState::variant_from_str("paused");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "unknown variant `paused`, expected one of `diagnosing`, `waiting_for_user`, `fixing`, `verifying`, "
            "`fixed`, `not_fixed`, `refused`, `ended`");
}

}  // namespace

#include <filesystem>

#include "testing/support.hpp"

namespace {

// Keeps the fuzzing seeds in step with the protocol: a change that makes a seed unreadable fails
// here.
TEST(ProtocolTest, FuzzSeedsAreFramesThatRead) {
  // Looked up in the source tree. If the folder is missing, the iterator below throws and the test
  // fails. Subfolders are not searched.
  const auto dir = tovelo_testing::source_dir() / "desktop/common/fuzz/seeds/server_message";
  int count = 0;
  for (const auto& f : std::filesystem::directory_iterator(dir)) {
    auto m = p::ServerMessage::deserialize(tovelo_testing::read_file(f.path()));
    // EXPECT keeps going, so one run names every seed that no longer reads.
    EXPECT_TRUE(m) << f.path() << ": " << (m ? "" : m.error().message());
    ++count;
  }
  // An empty folder would run the loop zero times and pass without having tested anything.
  EXPECT_GT(count, 0);
}

}  // namespace
