#pragma once
// Helpers for the storage tests: a settable clock and raw SQLite access to a database file,
// so a test can build old or damaged files and look at what the stores wrote.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "common/clock/clock.hpp"

namespace storage_test {

class FakeClock final : public tovelo_common::clock::Clock {
 public:
  explicit FakeClock(std::int64_t ms = 1'700'000'000'000) : ms_(ms) {}
  std::int64_t wall_ms() const override { return ms_.load(); }
  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms_.load()));
  }
  void set(std::int64_t ms) { ms_ = ms; }
  void advance(std::int64_t ms) { ms_ += ms; }

 private:
  std::atomic<std::int64_t> ms_;
};

// A second, plain connection to a file, for setting up and inspecting it.
class Raw {
 public:
  explicit Raw(const std::filesystem::path& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
  }
  ~Raw() { sqlite3_close(db_); }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  void exec(std::string_view sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error(msg + " in: " + std::string(sql));
    }
  }
  // The rows of a query, one line each, columns joined by "|", NULL as "NULL".
  std::string query(std::string_view sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, std::string(sql).c_str(), -1, &st, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db_));
    }
    std::string out;
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        if (i) out += "|";
        const auto* t = sqlite3_column_text(st, i);
        out += t ? reinterpret_cast<const char*>(t) : "NULL";
      }
      out += "\n";
    }
    sqlite3_finalize(st);
    return out;
  }
  std::string one(std::string_view sql) {
    std::string s = query(sql);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  sqlite3* handle() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace storage_test
