#pragma once
// The catalogs the helper has verified, kept so that a request naming the same catalog again
// costs no second signature check and no second schema compilation. Every request still reads
// the catalog's files afresh and checks its scripts; the verified result is reused only when the
// bytes of both files, the key set, the platform and the folders are all identical.

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/catalog_loader/catalog_loader.hpp"
#include "common/runtime/call_checks.hpp"

namespace tovelo_helper::dispatch {

struct VerifiedCatalog {
  tovelo_common::catalog_loader::LoadedCatalog loaded;
  // The parameter schemas compiled for this catalog; it locks itself.
  mutable tovelo_common::runtime::ParamChecker checker;
};

class CatalogCache {
 public:
  explicit CatalogCache(std::size_t capacity = 8) : capacity_(capacity) {}

  // load_catalog's answer for these files, read as `read_for` asks.
  std::expected<std::shared_ptr<const VerifiedCatalog>, tovelo_common::catalog_loader::CatalogError> load(
      const tovelo_common::catalog_loader::CatalogSource& source, tovelo_common::catalog::Platform platform,
      std::string_view key_set, tovelo_common::catalog_loader::ReadFor read_for);

  // How many signature checks it has made so far.
  std::uint64_t verifications() const;

 private:
  struct Entry {
    std::string key;  // platform, key set and folders
    tovelo_common::catalog_loader::CatalogFiles files;
    std::shared_ptr<const VerifiedCatalog> verified;
  };
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;  // most recently used first
  std::uint64_t verifications_ = 0;
};

}  // namespace tovelo_helper::dispatch
