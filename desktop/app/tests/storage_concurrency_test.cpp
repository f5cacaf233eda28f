/*
 * Puts a write-heavy load on one shared database handle from a pool of threads, then reads the
 * tables back on the main thread to see that nothing was lost. Each thread builds its own stores
 * over the same handle and writes under keys of its own, so the final state is predictable
 * although the interleaving is not. Errors inside the threads are counted, and the count is
 * checked once, after the joins and before the read-back.
 */
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/core/activity/activity.hpp"
#include "app/core/conversations/conversations.hpp"
#include "app/core/settings/settings.hpp"
#include "app/core/undo/undo.hpp"
#include "app/tests/storage_support.hpp"
#include "testing/support.hpp"

namespace {

namespace json = tovelo_common::json;

// Eight threads write activity rows, settings, undo records and conversations through the one
// connection while reading lists: every write lands and no call fails (no "database is locked").
TEST(StorageConcurrencyTest, EightWritersLoseNothing) {
  tovelo_testing::TempDir dir;
  auto opened = core::db::Db::open(dir / "tovelo.sqlite");
  ASSERT_TRUE(opened) << opened.error().text();
  const core::db::Db db = std::move(*opened);

  constexpr int threads = 8;
  constexpr int rounds = 30;
  std::atomic<int> failures{0};
  std::mutex first_failure_lock;
  std::string first_failure;
  // The atomic post-increment lets exactly one caller see 0, so one failure stores its text and
  // later ones only raise the count.
  const auto fail = [&](const core::db::DbError& e) {
    if (failures++ == 0) {
      std::lock_guard l(first_failure_lock);
      first_failure = e.text();
    }
  };

  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      core::activity::ActivityLog log(db);
      core::settings::Settings settings(db);
      core::undo::UndoStore undo(db);
      core::conversations::Conversations conversations(db);
      // One group per thread, so no other thread can overwrite the last mode. The same index picks
      // the entry in the final check, which relies on permissions() keeping the order of all().
      const auto group = core::settings::PermissionGroup::all()[static_cast<std::size_t>(t)];
      for (int i = 0; i < rounds; ++i) {
        auto undo_id = undo.save(std::nullopt, "f", core::undo::UndoStrategy::Inverse, json::Value::object(), std::nullopt);
        if (!undo_id) fail(undo_id.error());
        core::activity::NewActivity a{fmt::format("t{}", t), core::activity::ActivityKind::Action, "f",
                                      fmt::format("row {} {}", t, i), "ok", json::Value{{"i", i}}, undo_id.value_or(0)};
        if (auto r = log.record(a); !r) fail(r.error());
        if (auto r = core::settings::set_value(db, fmt::format("thread.{}", t), json::Value(i)); !r) fail(r.error());
        // Odd rounds write Never and even ones Auto. The last round is 29, so Never must remain.
        if (auto r = settings.set_permission(group, i % 2 ? core::settings::PermissionMode::Never
                                                           : core::settings::PermissionMode::Auto); !r) {
          fail(r.error());
        }
        // Five ids per thread, each saved six times (30 / 5), so a save has to replace the earlier
        // one: 8 * 5 = 40 conversations remain, not 240.
        core::conversations::ConversationRecord c{
            fmt::format("c{}-{}", t, i % 5), std::nullopt, i, i, core::conversations::ProblemState::fixing,
            static_cast<std::uint32_t>(i), std::nullopt, {core::session::Entry(core::session::Entry::User{"u", fmt::format("{}", i), {}})}};
        if (auto r = conversations.save(c); !r) fail(r.error());
        if (auto r = log.list(50); !r) fail(r.error());
        if (auto r = conversations.list(20); !r) fail(r.error());
        if (auto r = settings.permissions(); !r) fail(r.error());
      }
    });
  }
  // The joins also make the workers' writes to first_failure visible, so it is read below without
  // the lock.
  for (auto& th : pool) th.join();
  ASSERT_EQ(failures.load(), 0) << first_failure;

  auto rows = core::activity::ActivityLog(db).list(UINT32_MAX);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), std::size_t{threads * rounds});
  std::set<std::int64_t> undo_ids;
  // The set drops duplicates, so two rows sharing one undo record would leave fewer than 240 ids.
  for (const auto& r : *rows) undo_ids.insert(r.undo_id.value_or(0));
  EXPECT_EQ(undo_ids.size(), std::size_t{threads * rounds});  // every row points at its own record

  core::settings::Settings settings(db);
  auto perms = settings.permissions();
  ASSERT_TRUE(perms);
  core::conversations::Conversations conversations(db);
  auto list = conversations.list(1000);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), std::size_t{threads * 5});
  for (int t = 0; t < threads; ++t) {
    EXPECT_EQ(core::settings::get_value(db, fmt::format("thread.{}", t)).value(), json::Value(rounds - 1));
    EXPECT_EQ((*perms)[static_cast<std::size_t>(t)].second, core::settings::PermissionMode::Never);  // the last write wins
    // 29 % 5 = 4, so "c3-4" was last saved with the text "29". A single entry shows that saving
    // replaced the old entries and did not append to them.
    auto last = conversations.load(fmt::format("c{}-{}", t, (rounds - 1) % 5));
    ASSERT_TRUE(last && *last);
    ASSERT_EQ((*last)->entries.size(), 1u);
    EXPECT_EQ(std::get<core::session::Entry::User>((*last)->entries[0].value).text, fmt::format("{}", rounds - 1));
  }
}

}  // namespace
