#pragma once
// A real database file in a temporary folder, with the alias store over it.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/core/db/db.hpp"
#include "app/core/redact/aliases.hpp"
#include "testing/support.hpp"

namespace redact_test {

class AliasDb {
 public:
  AliasDb() {
    auto db = core::db::Db::open(dir_ / "tovelo.sqlite");
    if (!db) ADD_FAILURE() << db.error().text();
    db_.emplace(std::move(*db));
    aliases_.emplace(*db_);
  }
  core::db::Db& db() { return *db_; }
  const core::redact::Aliases& aliases() const { return *aliases_; }

  // Runs one statement outside the store (fixtures and checks).
  void exec(const std::string& sql) {
    auto r = db_->with([&](core::db::Connection& c) { return c.batch(sql); });
    ASSERT_TRUE(r) << r.error().text();
  }
  // The one value of a query, or nothing for NULL.
  std::optional<std::string> scalar(const std::string& sql) {
    return db_->with([&](core::db::Connection& c) -> std::optional<std::string> {
      auto st = c.prepare(sql);
      if (!st) return "error: " + st.error().text();
      auto row = st->step();
      if (!row || !*row || st->is_null(0)) return std::nullopt;
      auto t = st->text(0);
      if (t) return *t;
      auto n = st->int64(0);
      return n ? std::to_string(*n) : std::string("?");
    });
  }

 private:
  tovelo_testing::TempDir dir_;
  std::optional<core::db::Db> db_;
  std::optional<core::redact::Aliases> aliases_;
};

// SQL that writes `count` rows of one kind in one transaction. Only their number matters: values
// and aliases are seven-digit fillers (never a real token), so the indexes are filled in order.
inline std::string filler_rows(const std::string& kind, int count) {
  return "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
         ") INSERT INTO aliases (kind, value, alias, created_at) SELECT '" + kind + "', i + 1000000, '" + kind +
         "-' || (i + 1000000), 0 FROM n; COMMIT;";
}

template <class T>
T ok(core::db::Result<T> r) {
  if (!r) {
    ADD_FAILURE() << r.error().text();
    return T{};
  }
  return std::move(*r);
}

}  // namespace redact_test
