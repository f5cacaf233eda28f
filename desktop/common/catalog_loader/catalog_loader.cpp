/*
 * Loads a signed catalog folder and chooses between the built-in catalog and downloaded updates.
 * load_catalog runs three steps in a fixed order: read both files, verify the signature and parse
 * the catalog, then compare each script with the hash the catalog gives for it. The order matters
 * because those hashes mean something only once the catalog's own signature has been verified.
 * load_best loads the built-in catalog first and then tries the folders from update_dirs in turn,
 * returning the first that passes all its checks. Failures travel as CatalogError values, and the
 * first one ends a load.
 */
#include "common/catalog_loader/catalog_loader.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "common/fs/files.hpp"
#include "common/json/writer.hpp"
#include "common/log/log.hpp"
#include "common/text/utf8.hpp"

namespace tovelo_common::catalog_loader {

namespace fsys = std::filesystem;

namespace {

// Path text with invalid UTF-8 replaced, as shown in messages.
std::string display(const fsys::path& p) { return text::lossy_utf8(p.native()); }

constexpr std::string_view log_target = "tovelo_common::catalog_loader";

fs::ReadRules rules_for(std::size_t max_bytes, ReadFor read_for) {
  fs::ReadRules r;
  r.max_bytes = max_bytes;
  // Links are followed only when no user is named. With a user given, the same value also goes
  // into trusted_for, so both settings change together.
  r.follow_links = !read_for;
  r.trusted_for = read_for;
  return r;
}

// Only a missing file gets its own kind; every other failure becomes Read and carries the system
// error text. The path is stored as display text for messages, not for opening the file again.
std::expected<std::string, CatalogError> read_whole(const fsys::path& p, const fs::ReadRules& rules) {
  auto r = fs::read_file(p, rules);
  if (r) return std::move(*r);
  CatalogError e;
  e.path = display(p);
  if (r.error().kind == fs::FileError::Kind::Missing) {
    e.kind = CatalogError::Kind::Missing;
  } else {
    e.kind = CatalogError::Kind::Read;
    e.detail = r.error().system_error;
  }
  return std::unexpected(std::move(e));
}

CatalogError script_error(std::string text) {
  CatalogError e;
  e.kind = CatalogError::Kind::Script;
  e.detail = std::move(text);
  return e;
}

}  // namespace

std::string CatalogError::text() const {
  switch (kind) {
    case Kind::Missing: return fmt::format("missing {}", path);
    case Kind::Read: return fmt::format("cannot read {}: {}", path, detail);
    // The signature member is set only for this kind; if it is absent the text is empty.
    case Kind::Signature: return signature ? signature->text() : std::string();
    case Kind::Json: return fmt::format("catalog.json is not valid: {}", detail);
    case Kind::UnsupportedFormat: return fmt::format("unsupported catalog format {}", format);
    case Kind::Script: return fmt::format("script check failed: {}", detail);
  }
  return {};
}

// The alternative held by the variant decides the state word and which members follow. NotLoaded
// is the first alternative, so a default-constructed state writes "not_loaded".
std::string CatalogState::to_json() const {
  std::string out;
  json::ObjectWriter w(out);
  if (std::holds_alternative<NotLoaded>(value)) {
    w.field("state", "not_loaded");
  } else if (auto* l = std::get_if<Loaded>(&value)) {
    w.field("state", "loaded");
    w.field("version", l->version);
    w.field("functions", l->functions);
    w.field("signed_by", l->signed_by);
    w.field("source", l->source);
  } else if (auto* r = std::get_if<Rejected>(&value)) {
    w.field("state", "rejected");
    w.field("reason", r->reason);
  }
  w.end();
  return out;
}

// The caller supplies the source because a LoadedCatalog does not record whether it was built in
// or came from an update.
CatalogState LoadedCatalog::state(std::string_view source) const {
  return CatalogState{CatalogState::Loaded{catalog.version, catalog.functions.size(), signed_by, std::string(source)}};
}

// Gives nothing for an unknown id, for a function without an implementation on this platform and
// for a built-in one. It neither opens the file nor checks the path or hash; check_scripts does
// that during load_catalog.
std::optional<LoadedCatalog::ScriptRef> LoadedCatalog::script(std::string_view function_id,
                                                              catalog::Platform platform) const {
  const catalog::CatalogFunction* f = catalog.function(function_id);
  if (!f) return std::nullopt;
  const catalog::Impl* impl = f->impl_for(platform);
  if (!impl) return std::nullopt;
  const auto* s = std::get_if<catalog::ImplScript>(impl);
  if (!s) return std::nullopt;
  return ScriptRef{scripts_base / s->file, s->sha256};
}

bool script_path_allowed(std::string_view path) {
  // The search is for the two characters anywhere, so "tools/a..b.sh" is refused although it has
  // no parent step. An empty path passes and is dealt with in check_scripts.
  return path.find("..") == std::string_view::npos && !path.starts_with('/');
}

std::expected<CatalogFiles, CatalogError> read_catalog_files(const CatalogSource& source, ReadFor read_for) {
  auto catalog_bytes = read_whole(source.catalog_dir / "catalog.json", rules_for(max_catalog_bytes, read_for));
  if (!catalog_bytes) return std::unexpected(catalog_bytes.error());
  auto sig_bytes = read_whole(source.catalog_dir / "catalog.sig.json", rules_for(max_signature_bytes, read_for));
  if (!sig_bytes) return std::unexpected(sig_bytes.error());
  // The catalog bytes are kept exactly as read, because the signature is checked against them.
  // Only the signature text has invalid UTF-8 replaced.
  return CatalogFiles{std::move(*catalog_bytes), text::lossy_utf8(*sig_bytes)};
}

std::expected<LoadedCatalog, CatalogError> verify_catalog_files(const CatalogFiles& files, const CatalogSource& source,
                                                                catalog::Platform platform, std::string_view key_set) {
  // Comes before any parsing of the catalog, so bytes with a bad signature never reach
  // read_catalog.
  auto signer = signing::verify_catalog_signature(files.catalog_bytes, files.signature_text, key_set);
  if (!signer) {
    CatalogError e;
    e.kind = CatalogError::Kind::Signature;
    e.signature = signer.error();
    return std::unexpected(std::move(e));
  }
  // The verification result supplies the signer, so the signature text is read again for
  // signed_at, which load_best compares.
  auto sig = signing::read_signature(files.signature_text);
  if (!sig) {
    CatalogError e;
    e.kind = CatalogError::Kind::Signature;
    e.signature = sig.error();
    return std::unexpected(std::move(e));
  }

  auto cat = catalog::read_catalog(files.catalog_bytes);
  if (!cat) {
    CatalogError e;
    e.kind = CatalogError::Kind::Json;
    e.detail = cat.error();
    return std::unexpected(std::move(e));
  }
  // Checked after parsing, so a file of another format that does not fit the current record shape
  // is reported as a Json error instead.
  if (cat->format != 1) {
    CatalogError e;
    e.kind = CatalogError::Kind::UnsupportedFormat;
    e.format = cat->format;
    return std::unexpected(std::move(e));
  }
  // From here on titles, summaries and parameters are those of this platform, so a result kept for
  // reuse is valid only for the platform it was made for.
  for (auto& f : cat->functions) f = std::move(f).in_words_of(platform);
  return LoadedCatalog{std::move(*cat), std::move(*signer), std::move(sig->signed_at), source.catalog_dir,
                       source.scripts_base};
}

// Goes through the functions in catalog order and stops at the first failure. Functions that are
// built in or have no implementation on this platform are skipped, so scripts for the other
// platform need not be present.
std::expected<void, CatalogError> check_scripts(const LoadedCatalog& loaded, catalog::Platform platform,
                                                ReadFor read_for) {
  for (const auto& f : loaded.catalog.functions) {
    const catalog::Impl* impl = f.impl_for(platform);
    if (!impl) continue;
    const auto* s = std::get_if<catalog::ImplScript>(impl);
    if (!s) continue;
    const std::string& p = s->file;
    // Must come before the read, since the path is joined to scripts_base and a leading slash
    // would replace that base altogether.
    if (!script_path_allowed(p)) {
      return std::unexpected(script_error(fmt::format("{}: bad script path {}", f.id, p)));
    }
    std::optional<std::string> bytes;
    // An empty path would name the scripts folder itself, so nothing is read and it is reported as
    // missing. A read that fails for whatever reason ends the same way.
    if (!p.empty()) {
      if (auto r = fs::read_file(loaded.scripts_base / p, rules_for(max_script_bytes, read_for))) bytes = std::move(*r);
    }
    if (!bytes) return std::unexpected(script_error(fmt::format("{}: script {} is missing", f.id, p)));
    if (signing::sha256_hex(*bytes) != s->sha256) {
      return std::unexpected(script_error(fmt::format("{}: script {} does not match its hash", f.id, p)));
    }
  }
  return {};
}

std::expected<LoadedCatalog, CatalogError> load_catalog(const CatalogSource& source, catalog::Platform platform,
                                                        std::string_view key_set, ReadFor read_for) {
  auto files = read_catalog_files(source, read_for);
  if (!files) return std::unexpected(files.error());
  auto loaded = verify_catalog_files(*files, source, platform, key_set);
  if (!loaded) return std::unexpected(loaded.error());
  if (auto scripts = check_scripts(*loaded, platform, read_for); !scripts) return std::unexpected(scripts.error());
  return loaded;
}

// No root, or one that cannot be opened, gives an empty list and not an error, so load_best simply
// stays with the built-in catalog.
std::vector<fsys::path> update_dirs(const std::optional<fsys::path>& root) {
  std::vector<fsys::path> out;
  if (!root) return out;
  std::error_code ec;
  fsys::directory_iterator it(*root, ec);
  if (ec) return out;
  for (; it != fsys::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fsys::path joined = *root / it->path().filename();
    struct stat st {};
    // stat follows symbolic links, so a link to a folder is listed too. An entry that cannot be
    // examined is skipped.
    if (::stat(joined.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    std::string name = display(joined.filename());
    // Skips names ending in ".tmp": "abc.tmp" is left out, while "tmp" is too short to match and
    // stays.
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) continue;
    out.push_back(joined);
  }
  std::sort(out.begin(), out.end(), [](const fsys::path& a, const fsys::path& b) {
    return a.filename().native() < b.filename().native();
  });
  // Puts the highest name in byte order first, so "b" comes before "a". load_best relies on this
  // order, as it takes the first acceptable folder.
  std::reverse(out.begin(), out.end());
  return out;
}

std::expected<BestCatalog, CatalogError> load_best(const CatalogSource& builtin,
                                                   const std::optional<fsys::path>& update_root,
                                                   catalog::Platform platform, std::string_view key_set,
                                                   const AcceptCheck& accept) {
  auto base = load_catalog(builtin, platform, key_set);
  // The built-in catalog is required: if it fails to load, no update is tried, because there would
  // be no signing time to compare with.
  if (!base) return std::unexpected(base.error());
  auto log = log::get(log_target);
  for (const auto& dir : update_dirs(update_root)) {
    const std::string name = display(dir.filename());
    auto update = load_catalog(CatalogSource::single(dir), platform, key_set);
    // A bad update is logged and passed over, so it cannot keep the built-in catalog or another
    // update from being used.
    if (!update) {
      log->warn("catalog update {} refused: {}", name, update.error().text());
      continue;
    }
    // An equal signing time is not newer, so an update holding the same catalog as the built-in
    // one is ignored.
    if (!(update->signed_at > base->signed_at)) {
      log->info("catalog update {} is not newer than the built-in catalog; ignored", name);
      continue;
    }
    if (accept) {
      // An empty accept function means no further check. A returned reason refuses this update and
      // the search goes on.
      if (auto reason = accept(*update)) {
        log->warn("catalog update {} is not valid: {}", name, *reason);
        continue;
      }
    }
    return BestCatalog{std::move(*update), "update:" + name};
  }
  return BestCatalog{std::move(*base), "builtin"};
}

}  // namespace tovelo_common::catalog_loader
