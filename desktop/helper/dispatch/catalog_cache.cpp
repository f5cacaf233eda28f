/*
 * Answers a request for a verified catalog from a small list ordered by last use, and verifies the
 * signature only when no entry matches. The files are read before the lookup, since their bytes
 * are part of the match, and the scripts are checked after it on both paths. The mutex guards the
 * list and the counter but is not held during file work, so a slow verification does not hold up
 * other threads.
 */
#include "helper/dispatch/catalog_cache.hpp"

#include <algorithm>

namespace tovelo_helper::dispatch {

namespace catalog_loader = tovelo_common::catalog_loader;

std::expected<std::shared_ptr<const VerifiedCatalog>, catalog_loader::CatalogError> CatalogCache::load(
    const catalog_loader::CatalogSource& source, tovelo_common::catalog::Platform platform, std::string_view key_set,
    catalog_loader::ReadFor read_for) {
  auto files = catalog_loader::read_catalog_files(source, read_for);
  if (!files) return std::unexpected(files.error());
  // The NUL separators keep neighbouring parts apart: without them, folders "/a" and "b/c" would
  // give the same key as "/ab" and "/c" shifted by one part.
  std::string key;
  key.push_back(static_cast<char>(platform));
  key.append(key_set).push_back('\0');
  key.append(source.catalog_dir.native()).push_back('\0');
  key.append(source.scripts_base.native());

  std::shared_ptr<const VerifiedCatalog> verified;
  {
    std::lock_guard lock(mutex_);
    auto same = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
      return e.key == key && e.files.catalog_bytes == files->catalog_bytes &&
             e.files.signature_text == files->signature_text;
    });
    if (same != entries_.end()) {
      verified = same->verified;
      // Moves the hit to the front and keeps the rest in order: with C found, A B C becomes C A B.
      std::rotate(entries_.begin(), same, same + 1);
    }
  }
  if (!verified) {
    {
      std::lock_guard lock(mutex_);
      // Counted before the outcome is known, so failed verifications count too; they add no entry.
      ++verifications_;
    }
    auto loaded = catalog_loader::verify_catalog_files(*files, source, platform, key_set);
    if (!loaded) return std::unexpected(loaded.error());
    auto made = std::make_shared<VerifiedCatalog>();
    made->loaded = std::move(*loaded);
    verified = made;
    std::lock_guard lock(mutex_);
    entries_.push_front(Entry{std::move(key), std::move(*files), verified});
    // Drops the least recently used entry; requests still holding its shared_ptr keep the catalog
    // alive.
    if (entries_.size() > capacity_) entries_.pop_back();
  }
  // The scripts are checked on every request: they may have changed while the catalog did not.
  if (auto scripts = catalog_loader::check_scripts(verified->loaded, platform, read_for); !scripts) {
    return std::unexpected(scripts.error());
  }
  return verified;
}

std::uint64_t CatalogCache::verifications() const {
  std::lock_guard lock(mutex_);
  return verifications_;
}

}  // namespace tovelo_helper::dispatch
