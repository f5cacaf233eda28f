/*
 * Exercises the alias map that swaps private values for numbered tokens and turns the tokens back.
 * Each test gets its own alias database from the fixture, so numbering starts at 1 in every test
 * and expected tokens depend on the order of calls inside it. Values go in through the alias and
 * know calls, come back through restore and resolve calls, and direct SQL on the table checks what
 * was stored or breaks it on purpose. The last test needs no rows: it compares the hand-written
 * token scanner with the regular expression it must agree with.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "app/core/redact/aliases.hpp"
#include "app/core/redact/text_util.hpp"
#include "redact_support.hpp"

namespace {

using core::redact::Kind;
using redact_test::ok;

class RedactAliasesTest : public ::testing::Test {
 protected:
  redact_test::AliasDb store;
  const core::redact::Aliases& aliases() { return store.aliases(); }
  // Unwraps the result through ok, so tests that expect a failure call alias_for directly instead.
  // The common flag marks a name too ordinary to be searched for in text.
  std::string alias(Kind kind, const std::string& value, bool common = false) {
    return ok(aliases().alias_for(kind, value, common));
  }
  // Counts rows of all kinds together; a count is never NULL, so the fallback text would show up
  // only if the query gave no value.
  std::string rows() { return store.scalar("SELECT COUNT(*) FROM aliases").value_or("NULL"); }
};

TEST_F(RedactAliasesTest, TokensAreNumberedPerKindInOrderOfFirstUse) {
  EXPECT_EQ(alias(Kind::Wifi, "Sunrise"), "WIFI_1");
  EXPECT_EQ(alias(Kind::Printer, "Office_4"), "PRINTER_1");
  EXPECT_EQ(alias(Kind::Wifi, "Moonset"), "WIFI_2");
  EXPECT_EQ(alias(Kind::User, "jane"), "USER_1");
  EXPECT_EQ(alias(Kind::Host, "Janes-Mac"), "HOST_1");
  EXPECT_EQ(alias(Kind::Serial, "C02XK0ABJGH5"), "SERIAL_1");
  EXPECT_EQ(alias(Kind::Mac, "00:1b:2c:03:04:05"), "MAC_1");
  // Same kind and value: same token, no new row; values differing in case are two values.
  EXPECT_EQ(alias(Kind::Wifi, "Sunrise"), "WIFI_1");
  EXPECT_EQ(alias(Kind::Wifi, "Home"), "WIFI_3");
  EXPECT_EQ(alias(Kind::Wifi, "home"), "WIFI_4");
  // Four Wi-Fi names plus one value each for printer, user, host, serial and mac make 9; the
  // repeated Sunrise added none.
  EXPECT_EQ(rows(), "9");
  // The row exists, so nullopt here means the column is NULL: the name is looked for in text. A
  // common name gets 0 instead and is left out of that search.
  EXPECT_EQ(store.scalar("SELECT in_text FROM aliases WHERE alias = 'WIFI_1'"), std::nullopt);
  EXPECT_EQ(alias(Kind::Wifi, "Home WiFi", true), "WIFI_5");
  EXPECT_EQ(store.scalar("SELECT in_text FROM aliases WHERE alias = 'WIFI_5'"), "0");
  // After clearing local data numbering starts again.
  ASSERT_TRUE(core::db::clear_local_data(store.db()));
  EXPECT_EQ(alias(Kind::Wifi, "Moonset"), "WIFI_1");
}

TEST_F(RedactAliasesTest, EveryNumberOfAKindTaken) {
  // 999,998 printer rows, written in one transaction straight into the table. Only their count
  // matters, so values and aliases are zero-padded fillers that go into the indexes in order.
  store.exec(redact_test::filler_rows("printer", 999998));
  // With 999,998 rows present the next number is 999,999, the last one that fits in six digits.
  // The call after it has to fail rather than move on to seven digits.
  EXPECT_EQ(alias(Kind::Printer, "last"), "PRINTER_999999");
  auto full = aliases().alias_for(Kind::Printer, "one more", false);
  ASSERT_FALSE(full);
  EXPECT_TRUE(full.error().is_alias_map_full());
  EXPECT_EQ(full.error().text(), "the alias map is full: every PRINTER alias of 6 digits is taken");
  // The refused call leaves no row behind, so the value is not half registered.
  EXPECT_EQ(store.scalar("SELECT COUNT(*) FROM aliases WHERE value = 'one more'"), "0");
  // Other kinds are not affected.
  EXPECT_EQ(alias(Kind::Wifi, "one more"), "WIFI_1");
}

// Eight threads ask for 25 different names each through one shared map, which gives 200 values and
// must give 200 numbers.
TEST_F(RedactAliasesTest, ParallelCallersNeverShareANumber) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so the outer vector never moves and each thread appends only
  // to its own list; no lock is needed for the results.
  std::vector<std::vector<std::string>> tokens(8);
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while earlier threads are still running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        auto token = aliases().alias_for(Kind::Wifi, "net-" + std::to_string(t) + "-" + std::to_string(i), false);
        tokens[t].push_back(token ? *token : "error: " + token.error().text());
      }
    });
  }
  // The lists may be read only after every thread has ended.
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (const auto& list : tokens) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), 200u);
  // Together with the size check this rules out gaps and failures: one error text would also count
  // as a set entry, but then the numbers in use would stop at WIFI_199.
  EXPECT_TRUE(all.contains("WIFI_200"));
}

TEST_F(RedactAliasesTest, KnowWifiPutsDistinctiveNamesFirst) {
  alias(Kind::Wifi, "Existing net");
  // Five names give two new rows: the empty one is skipped, Existing net is already known and the
  // second Sunrise is a duplicate. Sunrise gets the lower number although Home WiFi comes first in
  // the list.
  EXPECT_EQ(ok(aliases().know_wifi({"Home WiFi", "", "Sunrise", "Existing net", "Sunrise"})), 2u);
  EXPECT_EQ(store.scalar("SELECT alias FROM aliases WHERE value = 'Sunrise'"), "WIFI_2");
  EXPECT_EQ(store.scalar("SELECT alias FROM aliases WHERE value = 'Home WiFi'"), "WIFI_3");
  EXPECT_EQ(store.scalar("SELECT in_text FROM aliases WHERE value = 'Home WiFi'"), "0");
  EXPECT_EQ(store.scalar("SELECT in_text FROM aliases WHERE value = 'Existing net'"), std::nullopt);
  // The common name is not looked for, but its token still turns back into it.
  std::vector<std::string> known;
  // WIFI_3 is missing from this list because its in_text is 0. Existing net has 12 bytes and
  // Sunrise 7, which sets the order.
  for (const auto& k : ok(aliases().known_wifi())) known.push_back(k.token);
  EXPECT_EQ(known, (std::vector<std::string>{"WIFI_1", "WIFI_2"}));  // longest first
  EXPECT_EQ(ok(aliases().private_names()), (std::vector<std::string>{"Existing net", "Sunrise"}));
  EXPECT_EQ(ok(aliases().restore_text("on WIFI_3", true)), "on Home WiFi");
  const auto resolved = ok(aliases().resolve("WIFI_3"));
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->second, "Home WiFi");
}

TEST_F(RedactAliasesTest, PrinterShownNames) {
  // The queue name is the value that owns the token; the shown name is stored beside it and is
  // what restore_text puts back when there is one.
  EXPECT_EQ(ok(aliases().alias_for_printer("Office_4", "Office printer")), "PRINTER_1");
  EXPECT_EQ(store.scalar("SELECT shown FROM aliases WHERE alias = 'PRINTER_1'"), "Office printer");
  EXPECT_EQ(ok(aliases().restore_text("PRINTER_1 is idle", true)), "Office printer is idle");
  // Blanks keep the earlier shown name; the queue name itself clears it.
  EXPECT_EQ(ok(aliases().alias_for_printer("Office_4", " \t")), "PRINTER_1");
  EXPECT_EQ(store.scalar("SELECT shown FROM aliases WHERE alias = 'PRINTER_1'"), "Office printer");
  // The blanks around the name are ignored in the comparison, so this equals the queue name and
  // the column goes back to NULL. Restoring then falls back to the queue name.
  EXPECT_EQ(ok(aliases().alias_for_printer("Office_4", " Office_4 ")), "PRINTER_1");
  EXPECT_EQ(store.scalar("SELECT shown FROM aliases WHERE alias = 'PRINTER_1'"), std::nullopt);
  EXPECT_EQ(ok(aliases().restore_text("PRINTER_1", true)), "Office_4");

  // Only Laser_2 is new: the entry without a queue name is skipped and Office_4 already has its
  // row.
  EXPECT_EQ(ok(aliases().know_printers({{"Laser_2", "Big Laser Printer"}, {"", "nothing"}, {"Office_4", ""}})), 1u);
  std::vector<std::string> known;
  for (const auto& k : ok(aliases().known_printers())) known.push_back(k.token);
  // Big Laser Printer (17 bytes), then Office_4 and Laser_2 by length.
  EXPECT_EQ(known, (std::vector<std::string>{"PRINTER_2", "PRINTER_1", "PRINTER_2"}));
  // The order here is alphabetical, unlike the longest-first order of known_printers, where
  // Office_4 stands before Laser_2.
  EXPECT_EQ(ok(aliases().private_names()), (std::vector<std::string>{"Big Laser Printer", "Laser_2", "Office_4"}));
}

TEST_F(RedactAliasesTest, RestoreText) {
  alias(Kind::Wifi, "Sunrise");
  alias(Kind::Host, "Janes-Mac");
  struct Case {
    const char* text;
    // False means more text may follow. A token at the very end is then left alone, since WIFI_1
    // could still grow into WIFI_10; a following full stop settles it. The digit run is taken
    // whole, so an unknown WIFI_10 is not read as WIFI_1 and a 0.
    bool complete;
    const char* expected;
  };
  const Case cases[] = {
      {"WIFI_1 and HOST_1", true, "Sunrise and Janes-Mac"},
      {"WIFI_99 stays", true, "WIFI_99 stays"},
      {"WIFI_1, then WIFI_1", false, "Sunrise, then WIFI_1"},
      {"WIFI_1, then WIFI_1", true, "Sunrise, then Sunrise"},
      {"WIFI_1.", false, "Sunrise."},
      {"XWIFI_1y", true, "XSunrisey"},
      {"WIFI_10", true, "WIFI_10"},
      {"", true, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ok(aliases().restore_text(c.text, c.complete)), c.expected) << c.text;
}

TEST_F(RedactAliasesTest, RealValueOnlyForItsKind) {
  alias(Kind::Wifi, "Sunrise");
  alias(Kind::Printer, "Office_4");
  alias(Kind::User, "jane");
  EXPECT_EQ(aliases().real_value_of(Kind::Wifi, "WIFI_1").value(), "Sunrise");
  EXPECT_EQ(aliases().real_value_of(Kind::Printer, "PRINTER_1").value(), "Office_4");
  // A token of another kind and an unknown token both give an empty optional inside a successful
  // result; a failure is kept for the database.
  EXPECT_EQ(aliases().real_value_of(Kind::Printer, "WIFI_1").value(), std::nullopt);
  EXPECT_EQ(aliases().real_value_of(Kind::Wifi, "WIFI_7").value(), std::nullopt);
  EXPECT_EQ(aliases().real_value_of(Kind::Wifi, "USER_1").value(), std::nullopt);
  // Through the call checks' interface.
  using tovelo_common::runtime::AliasKind;
  // A second map over the same database sees the same tokens, so the state lives in the table and
  // not in the object.
  core::redact::Aliases map(store.db());
  tovelo_common::runtime::AliasMap& as_map = map;
  EXPECT_EQ(as_map.real_value(AliasKind::Wifi, "WIFI_1").value(), "Sunrise");
  EXPECT_EQ(as_map.real_value(AliasKind::Printer, "PRINTER_1").value(), "Office_4");
  EXPECT_EQ(as_map.real_value(AliasKind::Printer, "WIFI_1").value(), std::nullopt);
  // A row whose kind text maps to no known kind counts as not found, even though its alias
  // matches.
  store.exec("UPDATE aliases SET kind = 'modem' WHERE alias = 'WIFI_1'");
  EXPECT_EQ(ok(aliases().resolve("WIFI_1")), std::nullopt);
  // Comes last because nothing in this test can be looked up afterwards. A failed query must be
  // told apart from an absent token.
  store.exec("DROP TABLE aliases");
  const auto failed = aliases().real_value_of(Kind::Wifi, "WIFI_1");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text.starts_with("database error: ")) << failed.error().text;
  const auto failed_map = as_map.real_value(AliasKind::Wifi, "WIFI_1");
  ASSERT_FALSE(failed_map);
  EXPECT_EQ(failed_map.error(), failed.error().text);
}

TEST_F(RedactAliasesTest, TokenSpans) {
  using core::redact::alias_token_spans;
  // Spans are half-open byte ranges. A token may sit inside a word, and all seven digits of
  // HOST_1234567 belong to it. MY_1 has no known prefix, wifi_1 is in lower case and USER_ has no
  // digits.
  EXPECT_EQ(alias_token_spans("a WIFI_2 XWIFI_3y HOST_1234567 MY_1 wifi_1 USER_"),
            (std::vector<core::redact::Span>{{2, 8}, {10, 16}, {18, 30}}));
  // The spans are exactly the leftmost, non-overlapping matches of the expression.
  const auto re = core::redact::Regex::compile(core::redact::ALIAS_TOKEN_RE, {});
  ASSERT_TRUE(re);
  std::vector<std::string> texts = {"", "_", "_1", "WIFI_", "WIFI__1", "HOST_HOST_1", "WIFI_1WIFI_2", "MACMAC_12_3",
                                    "SERIALPRINTER_7", "PRINTER_0x", "USER_1_2_3", "xSERIAL_00012y"};
  // And on many generated texts over the letters of the prefixes.
  const std::string alphabet = "WIFUSERHOTLMACPN__0123 x";
  // A fixed seed makes the same 3000 texts on each run, so a failure can be repeated. Unsigned
  // overflow in the steps below is well defined and simply wraps.
  std::uint32_t seed = 12345;
  for (int n = 0; n < 3000; ++n) {
    std::string t;
    const int len = static_cast<int>(seed % 24);
    for (int i = 0; i < len; ++i) {
      seed = seed * 1103515245u + 12345u;
      // Takes the upper bits, because the low bits of such a generator repeat after short periods.
      t += alphabet[(seed >> 16) % alphabet.size()];
    }
    seed = seed * 1103515245u + 12345u;
    texts.push_back(t);
  }
  for (const std::string& t : texts) EXPECT_EQ(alias_token_spans(t), re->find_all(t)) << t;
}

}  // namespace
