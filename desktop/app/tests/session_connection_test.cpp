/*
 * Checks the exact JSON text of the connection states and of the trouble record that some of them
 * carry. A trouble is built from a kind, an optional detail, an attempt count, an optional wait
 * and a clock, and the state then nests its text under "trouble". The tests compare the direct
 * writer with the JSON value built from the same object, so a member added to one must be added to
 * the other in the same place. A clock that stands still makes the next-try times exact.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/core/session/connection_state.hpp"

namespace {

namespace s = core::session;
using namespace std::chrono_literals;

class FixedClock final : public tovelo_common::clock::Clock {
 public:
  explicit FixedClock(std::int64_t ms) : ms_(ms) {}
  std::int64_t wall_ms() const override { return ms_; }
  // The steady time is a constant zero point, so the expected times below rest on wall_ms() alone.
  std::chrono::steady_clock::time_point now() const override { return {}; }

 private:
  std::int64_t ms_;
};

std::string text(const s::ConnectionState& st) {
  std::string out;
  st.serialize(out);
  return out;
}

TEST(SessionConnectionTest, TroubleCarriesItsReasonAndNextTry) {
  FixedClock clock(1'700'000'000'000);
  // The extra 999 microseconds are cut off, not rounded up: the wait is reported as 2500 ms, and
  // the next try is 1,700,000,000,000 + 2,500.
  auto t = s::ConnectionTrouble::new_(s::TroubleKind::tls, "handshake failed", 2, 2500ms + 999us, clock);
  EXPECT_EQ(t.reason, "A secure connection to the server could not be made.");
  EXPECT_EQ(t.attempts, 2u);
  EXPECT_EQ(t.next_try_in_ms, 2500u);
  EXPECT_EQ(t.next_try_at_ms, 1'700'000'002'500);
  std::string out;
  t.serialize(out);
  EXPECT_EQ(out,
            R"({"kind":"tls","reason":"A secure connection to the server could not be made.","detail":"handshake failed",)"
            R"("attempts":2,"next_try_in_ms":2500,"next_try_at_ms":1700000002500})");

  // With no detail and no wait, the text leaves out detail and both next_try members instead of
  // writing null.
  auto no_wait = s::ConnectionTrouble::new_(s::TroubleKind::token, {}, 1, {}, clock);
  out.clear();
  no_wait.serialize(out);
  EXPECT_EQ(out, R"({"kind":"token","reason":"Your sign-in could not be renewed.","attempts":1})");

  // A clock before the epoch counts as 0.
  FixedClock early(-5000);
  // The wall time of -5000 is raised to 0 before the wait is added, so 4 s gives 4000 and not
  // -1000.
  EXPECT_EQ(s::ConnectionTrouble::new_(s::TroubleKind::timeout, {}, 3, 4s, early).next_try_at_ms, 4000);
}

TEST(SessionConnectionTest, EveryKindHasItsSentence) {
  // The sentences stand in the order of the TroubleKind values, because the loop below turns its
  // index into a kind. A new kind needs its sentence here at the same position.
  const char* reasons[] = {
      "The server could not be reached. Check your internet connection.",
      "The server refused the connection.",
      "The server did not answer in time.",
      "A secure connection to the server could not be made.",
      "The server turned the connection away.",
      "The connection to the server dropped.",
      "Your sign-in could not be renewed.",
      "Something went wrong inside the app's connection.",
  };
  for (std::size_t i = 0; i < s::TroubleKind::words.size(); ++i) {
    s::TroubleKind k(static_cast<s::TroubleKind::Value>(i));
    EXPECT_EQ(k.reason(), reasons[i]) << k.word();
  }
}

TEST(SessionConnectionTest, StatesHaveTheirExactText) {
  FixedClock clock(1000);
  auto trouble = s::ConnectionTrouble::new_(s::TroubleKind::timeout, "no answer in 10s", 3, 4s, clock);
  EXPECT_EQ(text(s::ConnectionState::Offline{}), R"({"state":"offline"})");
  EXPECT_EQ(text(s::ConnectionState::SignedOut{}), R"({"state":"signed_out"})");
  EXPECT_EQ(text(s::ConnectionState::Online{}), R"({"state":"online"})");
  EXPECT_EQ(text(s::ConnectionState::Connecting{}), R"({"state":"connecting"})");
  EXPECT_EQ(text(s::ConnectionState::Blocked{"app_too_old", "Please update"}),
            R"({"state":"blocked","code":"app_too_old","message":"Please update"})");
  // The clock stands at 1000, so a wait of 4 s puts next_try_at_ms at 5000.
  const std::string with_trouble =
      R"({"state":"connecting","trouble":{"kind":"timeout","reason":"The server did not answer in time.",)"
      R"("detail":"no answer in 10s","attempts":3,"next_try_in_ms":4000,"next_try_at_ms":5000}})";
  EXPECT_EQ(text(s::ConnectionState::Connecting{trouble}), with_trouble);
  // The first 29 characters run up to and including the colon after "trouble", which shows the
  // member is there without repeating its whole text.
  EXPECT_EQ(text(s::ConnectionState::Offline{trouble}).substr(0, 29), R"({"state":"offline","trouble":)");

  std::string event;
  tovelo_common::json::ObjectWriter w(event);
  w.field("kind", "connection");
  // serialize_connection adds a "connection" member to an object that is already open, so the
  // caller still has to close it with end().
  s::serialize_connection(w, s::ConnectionState::Connecting{trouble});
  w.end();
  EXPECT_EQ(event, R"({"kind":"connection","connection":)" + with_trouble + "}");

  EXPECT_TRUE(s::ConnectionTrouble::to_json_value(std::nullopt).is_null());
  // The values hold the members in the written order.
  auto bare = s::ConnectionTrouble::new_(s::TroubleKind::crashed, std::nullopt, 0, std::nullopt, clock);
  // One trouble has all its optional members and the other has none, so both the written and the
  // left-out forms are compared. dump() must match as text, which means that the value has to keep
  // the order in which members were added.
  for (const auto& t : {trouble, bare}) {
    std::string written;
    t.serialize(written);
    EXPECT_EQ(s::ConnectionTrouble::to_json_value(t).dump(), written);
  }
  for (const s::ConnectionState& state :
       {s::ConnectionState(s::ConnectionState::Offline{}), s::ConnectionState(s::ConnectionState::Offline{trouble}),
        s::ConnectionState(s::ConnectionState::Connecting{trouble}), s::ConnectionState(s::ConnectionState::Online{}),
        s::ConnectionState(s::ConnectionState::SignedOut{}),
        s::ConnectionState(s::ConnectionState::Blocked{"app_too_old", "Please update"})}) {
    EXPECT_EQ(state.to_json_value().dump(), text(state));
  }
}

}  // namespace
