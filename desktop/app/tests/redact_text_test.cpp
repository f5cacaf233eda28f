#include <gtest/gtest.h>

#include <thread>

#include "app/core/redact/redactor.hpp"
#include "redact_support.hpp"

namespace {

using core::redact::DeviceFacts;
using core::redact::Kind;
using core::redact::Redactor;
using redact_test::ok;

DeviceFacts jane() {
  DeviceFacts f;
  f.user_name = "jane";
  f.home_folder = "/Users/jane";
  f.computer_name = "Jane\u2019s MacBook Pro";
  f.local_host_name = "Janes-MacBook-Pro";
  f.serial_number = "C02XK0ABJGH5";
  return f;
}

class RedactTextTest : public ::testing::Test {
 protected:
  redact_test::AliasDb store;
  std::string redact(const DeviceFacts& facts, const std::string& text) {
    return ok(Redactor(store.aliases(), facts).redact_text(text));
  }
  std::string alias_of(const std::string& value) {
    return store.scalar("SELECT alias FROM aliases WHERE value = '" + value + "'").value_or("none");
  }
};

TEST_F(RedactTextTest, WorkedExample) {
  ASSERT_EQ(ok(store.aliases().alias_for(Kind::Wifi, "MyNet", false)), "WIFI_1");
  ASSERT_EQ(ok(store.aliases().alias_for(Kind::Printer, "Office_Laser", false)), "PRINTER_1");
  EXPECT_EQ(redact(jane(),
                   "On Janes-MacBook-Pro, jane sees /Users/jane/Library and MyNet5G; printer Office_Laser; serial "
                   "c02xk0abjgh5; ether 00 1b 2c 03 04 05."),
            "On HOST_1, USER_1 sees /Users/USER_1/Library and WIFI_1 5G; printer PRINTER_1; serial SERIAL_1; ether "
            "MAC_1.");
  EXPECT_EQ(alias_of("Jane\u2019s MacBook Pro"), "none");
  EXPECT_EQ(alias_of("00:1b:2c:03:04:05"), "MAC_1");
}

TEST_F(RedactTextTest, Cases) {
  ASSERT_TRUE(store.aliases().alias_for(Kind::Wifi, "MyNet", false));
  ASSERT_TRUE(store.aliases().alias_for(Kind::Wifi, "Office Hub", false));
  ASSERT_TRUE(store.aliases().alias_for(Kind::Printer, "Office Hub", false));
  ASSERT_EQ(ok(store.aliases().alias_for(Kind::Wifi, "Jane_WIFI_5G", false)), "WIFI_3");
  ASSERT_EQ(ok(store.aliases().alias_for(Kind::Wifi, "WIFI", false)), "WIFI_4");
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"", ""},
      {"/Users/jane/Desktop", "/Users/USER_1/Desktop"},
      {"/USERS/JANE/x", "/Users/USER_1/x"},
      {"/Users/janet", "/Users/USER_1t"},
      {"MyNet5G and MyNet_5G", "WIFI_1 5G and WIFI_1_5G"},
      // Tokens in the text are never replaced inside.
      {"WIFI_3 HOST_12 stay", "WIFI_3 HOST_12 stay"},
      // A name that holds a token-like run is replaced in any case; a token-like run that is no
      // token of the store is plain text, so a name inside it is replaced too.
      {"Connected to Jane_WIFI_5G tonight", "Connected to WIFI_3 tonight"},
      {"jane_wifi_5g", "WIFI_3"},
      {"WIFI_1 and WIFI_9", "WIFI_1 and WIFI_4_9"},
      // The printer step runs first; the Wi-Fi step leaves its token.
      {"Office Hub is busy", "PRINTER_1 is busy"},
      // The serial number inside longer words, any case.
      {"xC02XK0ABJGH5y c02xk0abjgh5", "xSERIAL_1y SERIAL_1"},
      {"Jane\u2019s MacBook Pro and JANE'S MACBOOK PRO", "HOST_1 and HOST_1"},
      {"janes-macbook-pro2", "HOST_2 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact(jane(), c.text), c.expected) << c.text;
}

// Texts of 1,024 bytes or more skip names by pairs of bytes instead of single bytes; every form of
// name is still found there, in the same places.
TEST_F(RedactTextTest, LongTextsFindEveryFormOfName) {
  for (const char* name : {"MyNet", "Nest", "Jane's Net", "Caf\u00E9 Lumi\u00E8re"}) {
    ASSERT_TRUE(store.aliases().alias_for(Kind::Wifi, name, false));
  }
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"MYNET5G", "WIFI_1 5G"},                                    // folded
      {"Nest, NEST", "WIFI_2, NEST"},                             // exact (short name)
      {"JANE\u2019S NET", "WIFI_3"},                             // pieces
      {"CAF\u00C9 LUMI\u00C8RE", "WIFI_4"},                     // expression
      {"Nes t, MyNe t, Jane Net", "Nes t, MyNe t, Jane Net"},     // near misses
  };
  const std::string pad(1100, '.');
  for (const Case& c : cases) {
    EXPECT_EQ(redact({}, c.text), c.expected) << c.text;
    EXPECT_EQ(redact({}, pad + " " + c.text), pad + " " + c.expected) << c.text;
    EXPECT_EQ(redact({}, std::string(c.text) + " " + pad), std::string(c.expected) + " " + pad) << c.text;
  }
}

TEST_F(RedactTextTest, ShortValuesStandAloneAreKept) {
  DeviceFacts f;
  f.user_name = "jo";
  f.home_folder = "/home/jo";
  f.computer_name = "ab";
  f.serial_number = "ABCDE";
  EXPECT_EQ(redact(f, "jo on ab with ABCDE in /home/jo/x"), "jo on ab with ABCDE in /home/USER_1/x");
  EXPECT_EQ(alias_of("jo"), "USER_1");
}

TEST_F(RedactTextTest, OwnNamesLongerFirstAndOnce) {
  DeviceFacts f;
  f.computer_name = "Jane Mac";
  f.local_host_name = "Jane-Mac-Pro-2024";
  // The longer name is looked for first, so it gets the lower number even though it comes later.
  EXPECT_EQ(redact(f, "Jane Mac, jane-mac-pro-2024"), "HOST_2, HOST_1");
  DeviceFacts same;
  same.computer_name = "Box-7";
  same.local_host_name = "Box-7";
  EXPECT_EQ(redact(same, "box-7 Box-7x Box-77"), "HOST_3 Box-7x HOST_3 7");
}

// An own name holding a token-like run that the store does not know is still replaced.
TEST_F(RedactTextTest, OwnNameHoldingATokenLikeRun) {
  DeviceFacts f;
  f.local_host_name = "Lab_HOST_7";
  EXPECT_EQ(redact(f, "on Lab_HOST_7 and lab_host_7 now"), "on HOST_1 and HOST_1 now");
  // A real token next to the name is left as it is.
  EXPECT_EQ(redact(f, "Lab_HOST_1"), "Lab_HOST_1");
}

// A search that fails inside the expression engine fails the call: the text is never passed on
// as if nothing had matched.
TEST_F(RedactTextTest, EngineFailureFailsTheCall) {
  using core::redact::Regex;
  // An expression that backtracks at every start, with a low limit, stands for any search the
  // engine gives up on.
  auto starved = Regex::compile("(a|aa)+$", {.match_limit = 1000});
  ASSERT_TRUE(starved);
  const std::string text = "jane on " + std::string(30, 'a') + "b";
  ASSERT_FALSE(starved->find(text).has_value());
  core::redact::KnownNames known;
  known.wifi.push_back({core::redact::NamePattern{core::redact::PatternForm{*starved}}, "WIFI_1"});
  const Redactor r(store.aliases(), jane());
  const auto out = r.redact_text_with(text, known, true, true);
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().is_filter());
  EXPECT_TRUE(out.error().text().starts_with("the privacy filter could not search the text: ")) << out.error().text();
}

TEST_F(RedactTextTest, DriveLetterHomeFolder) {
  DeviceFacts f;
  f.home_folder = "C:\\Users\\jane";
  EXPECT_EQ(redact(f, "c:/users/jane/x"), "c:/users/USER_1/x");
  EXPECT_EQ(redact(f, "C:\\Users\\jane2 and C:\\\\Users\\jane"), "C:\\Users\\jane2 and C:\\\\Users\\USER_1");
  EXPECT_EQ(alias_of("C:\\Users\\jane"), "USER_1");
}

TEST_F(RedactTextTest, FlagsOffKeepNamesButNotFacts) {
  ASSERT_TRUE(store.aliases().alias_for(Kind::Wifi, "MyNet", false));
  ASSERT_TRUE(store.aliases().alias_for(Kind::Printer, "Office_Laser", false));
  const Redactor r(store.aliases(), jane());
  const auto known = ok(r.known_names());
  EXPECT_EQ(ok(r.redact_text_with("MyNet, Office_Laser, jane, aa:bb:cc:dd:ee:ff", known, false, false)),
            "MyNet, Office_Laser, USER_1, MAC_1");
  EXPECT_EQ(ok(r.redact_text_with("MyNet, Office_Laser", known, false, true)), "WIFI_1, Office_Laser");
}

TEST_F(RedactTextTest, FailureAfterAnEarlierStepKeepsItsToken) {
  // The database refuses new HOST rows: the own-name step fails after the home step made USER_1.
  store.exec(
      "CREATE TRIGGER no_hosts BEFORE INSERT ON aliases WHEN NEW.kind = 'host' "
      "BEGIN SELECT RAISE(ABORT, 'no more hosts'); END;");
  const auto r = Redactor(store.aliases(), jane()).redact_text("/Users/jane on Janes-MacBook-Pro");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("database error: ")) << r.error().text();
  EXPECT_EQ(alias_of("jane"), "USER_1");
}

TEST(RedactApplySpansTest, BlankBeforeANumber) {
  using core::redact::apply_spans;
  EXPECT_EQ(apply_spans("ab12 ab\u0663 abx", {{0, 2, "T_1"}, {5, 7, "T_2"}, {10, 12, "T_3"}}), "T_1 12 T_2 \u0663 T_3x");
  // Letter and other numbers count; CJK numerals are letters and get no blank.
  EXPECT_EQ(apply_spans("ab\u2166 ab\u00B2 ab\u4E00 ab\u5341",
                        {{0, 2, "T_1"}, {6, 8, "T_2"}, {11, 13, "T_3"}, {17, 19, "T_4"}}),
            "T_1 \u2166 T_2 \u00B2 T_3\u4E00 T_4\u5341");
  EXPECT_EQ(apply_spans("abc", {}), "abc");
}

}  // namespace

namespace {

// Redactors on several threads share the fixed expressions, the prepared name patterns and the
// store; each gets the same result.
TEST(RedactConcurrencyTest, RedactorsOnSeveralThreads) {
  redact_test::AliasDb store;
  ASSERT_TRUE(store.aliases().know_wifi({"MyNet", "Home WiFi", "Sunrise"}));
  ASSERT_TRUE(store.aliases().know_printers({{"Office_Laser", "Office Laser"}}));
  const std::string text = "jane on MyNet5G, Sunrise and Office Laser; ether 00 1b 2c 03 04 05; /Users/jane/x";
  std::vector<std::string> results(6);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        auto out = Redactor(store.aliases(), jane()).redact_text(text);
        results[t] = out ? *out : "error: " + out.error().text();
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const std::string& r : results) {
    EXPECT_EQ(r, "USER_1 on WIFI_1 5G, WIFI_2 and PRINTER_1; ether MAC_1; /Users/USER_1/x");
  }
}

}  // namespace
