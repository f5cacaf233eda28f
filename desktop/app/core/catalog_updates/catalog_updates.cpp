/*
 * Fetches a newer signed catalog and stages it on disk for the next launch. check_task tries an
 * announced version once per process, collects what is in use from Core and runs download_offer,
 * which filters the offer with wanted, verifies the files, builds a .tmp folder and renames it
 * into place. The outcome goes into the process-wide LAST, which status reports together with a
 * staged folder that sorts after the catalog in use. ATTEMPTED and LAST each lock their own mutex,
 * so threads can share them.
 */
#include "app/core/catalog_updates/catalog_updates.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/core/app_core/core.hpp"
#include "app/core/catalog_updates/missing_builtins.hpp"
#include "app/core/http/downloads.hpp"
#include "common/build_config.hpp"
#include "common/catalog_loader/catalog_loader.hpp"
#include "common/fs/files.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "common/log/log.hpp"
#include "common/signing/signing.hpp"
#include "common/text/utf8.hpp"

namespace core::catalog_updates {

namespace fs = std::filesystem;
namespace json = tovelo_common::json;
namespace cl = tovelo_common::catalog_loader;
namespace cat = tovelo_common::catalog;
using core::downloads::remove_tree;
using core::downloads::split;

namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto l = tovelo_common::log::get("tovelo_desktop_lib::core::catalog_updates");
  return l;
}

}  // namespace

// Search and insertion share one lock, so when two threads bring the same version only one gets
// true. Nothing here takes a version out again, so a failed download also counts as tried.
bool Attempts::first(std::string_view version) {
  std::lock_guard lock(mu);
  if (std::find(versions.begin(), versions.end(), version) != versions.end()) return false;
  versions.emplace_back(version);
  return true;
}

Attempts& ATTEMPTED() {
  static Attempts a;
  return a;
}

void Last::set(LastUpdate u) {
  std::lock_guard lock(mu);
  value = std::move(u);
}

// Gives a copy, so the caller can read it after the lock is released.
std::optional<LastUpdate> Last::get() {
  std::lock_guard lock(mu);
  return value;
}

Last& LAST() {
  static Last l;
  return l;
}

std::string LastUpdate::to_json() const {
  std::string out;
  json::ObjectWriter w(out);
  switch (state) {
    case State::Downloaded: w.field("state", "downloaded").field("version", version); break;
    case State::Refused: w.field("state", "refused").field("version", version).field("reason", reason); break;
    case State::Failed: w.field("state", "failed").field("version", version).field("reason", reason); break;
  }
  w.end();
  return out;
}

std::string CatalogStatus::to_json() const {
  std::string out;
  json::ObjectWriter w(out);
  w.field("version", version).field("functions", functions).field("signed_by", signed_by).field("source", source);
  if (pending) {
    w.field("pending", *pending);
  } else {
    w.null_field("pending");
  }
  if (last) {
    // to_json already gives finished JSON, so it is inserted raw and not as a string value.
    w.raw_field("last", last->to_json());
  } else {
    w.null_field("last");
  }
  w.end();
  return out;
}

// Accepts an object with named keys or a two-element array in the order version, signed_at, such
// as ["1.4","2025-01-02T03:04:05Z"]. Unknown object keys are skipped, while a missing key or a
// wrong array length is an error.
std::expected<Offer, std::string> read_offer(std::string_view body) {
  auto r = json::read(body, [](json::Reader& rd) {
    Offer o;
    if (rd.peek() == json::Token::Array) {
      rd.begin_array("struct Offer");
      std::size_t n = 0;
      while (rd.next_element()) {
        // n counts the elements already read, so 2 here means a third one has come; it is refused
        // before it could overwrite signed_at.
        if (n == 2) rd.fail("invalid length 3, expected struct Offer with 2 elements");
        (n++ == 0 ? o.version : o.signed_at) = rd.read_string();
      }
      if (n < 2) rd.fail(fmt::format("invalid length {}, expected struct Offer with 2 elements", n));
      return o;
    }
    rd.begin_object("struct Offer");
    json::ObjectFields f(rd, {"version", "signed_at"});
    while (auto key = rd.next_key()) {
      if (!f.take(*key)) {
        rd.skip_value();
      } else {
        (*key == "version" ? o.version : o.signed_at) = rd.read_string();
      }
    }
    f.require({"version", "signed_at"});
    return o;
  });
  if (!r) return std::unexpected("the offer is not readable: " + r.error().message());
  return std::move(*r);
}

// Keeps only letters and digits of the time and puts it first: 2025-01-02T03:04:05Z and 1.4 give
// 20250102T030405Z-1.4. Names then sort by signing time as long as the times share one format, and
// the first dash is the border between time and version. status relies on both.
std::string dir_name(std::string_view signed_at, std::string_view version) {
  std::string out;
  for (char c : signed_at) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out.push_back(c);
  }
  out.push_back('-');
  out.append(version);
  return out;
}

// The path is joined to a local folder and to a URL, so it must stay below functions/.
// functions/a.js passes; functions/../a.js fails on its ".." part, and a backslash fails anywhere.
bool safe_script_path(std::string_view path) {
  if (!path.starts_with("functions/") || path.find('\\') != std::string_view::npos) return false;
  const auto parts = split(path, '/');
  return std::none_of(parts.begin(), parts.end(),
                      [](std::string_view p) { return p.empty() || p == "." || p == ".."; });
}

// Returns the reason to leave the offer alone, or nullopt to take it. The form is checked first
// because the version becomes part of a folder name: 1 to 32 letters, digits or dots, so a slash
// cannot get in.
std::optional<std::string> wanted(const Offer& offer, std::string_view version_in_use,
                                  std::string_view signed_at_in_use, const fs::path& update_dir) {
  const bool version_ok = !offer.version.empty() && offer.version.size() <= 32 &&
                          std::all_of(offer.version.begin(), offer.version.end(), [](char c) {
                            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                   c == '.';
                          });
  if (!version_ok || offer.signed_at.empty() || offer.signed_at.size() > 40) return "the offer is malformed";
  if (offer.version == version_in_use) return "it is the catalog in use";
  // Compared as text, which matches time order only while both times use the same format. Equal
  // times are turned down; an empty time in use sorts before any offer and lets it through.
  if (!(std::string_view(offer.signed_at) > signed_at_in_use)) {
    return fmt::format("it was signed at {}, not after the catalog in use ({})", offer.signed_at, signed_at_in_use);
  }
  struct stat st{};
  // download_offer gives a finished folder this same name, so an earlier download is found here
  // before its files are fetched again.
  if (::stat((update_dir / dir_name(offer.signed_at, offer.version)).c_str(), &st) == 0) {
    return "it is already downloaded and waits for the next launch";
  }
  return std::nullopt;
}

// Keeps the first `keep` folders in the order update_dirs gives them, so 5 folders with keep 2
// lose the last 3, then clears .tmp leftovers. That second pass cannot tell a stale folder from
// one still being filled, so download_offer calls this after its own rename. A failed deletion is
// skipped and not counted.
std::size_t prune(const fs::path& update_dir, std::size_t keep) {
  std::size_t removed = 0;
  const auto dirs = cl::update_dirs(update_dir);
  for (std::size_t i = keep; i < dirs.size(); ++i) {
    std::error_code ec;
    if (fs::remove_all(dirs[i], ec) > 0 && !ec) ++removed;
  }
  std::error_code ec;
  fs::directory_iterator it(update_dir, ec);
  if (ec) return removed;
  // Collected first and deleted afterwards, since removing entries during the walk can change what
  // the iterator sees.
  std::vector<fs::path> leftovers;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!it->path().filename().string().ends_with(".tmp")) continue;
    struct stat st{};
    // A plain file of that name stays: only folders and links are removed.
    if (::lstat(it->path().c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode))) {
      leftovers.push_back(it->path());
    }
  }
  for (const auto& p : leftovers) {
    std::error_code rec;
    // remove_all does not follow links: the link goes and its target stays.
    if (fs::remove_all(p, rec) > 0 && !rec) ++removed;
  }
  return removed;
}

// Gives the version once it is staged, an empty optional when the offer is not wanted, or an error
// text. The order matters: scripts are fetched and the disk is written only after the signature,
// the match with the offer and the needed built-ins have been checked.
std::expected<std::optional<std::string>, std::string> download_offer(const Inputs& in, http::HttpGet& client) {
  const std::string base = core::downloads::without_trailing_slashes(in.base);
  auto body = http::fetch_limited(client, base + "/api/catalog", max_offer_bytes);
  if (!body) return std::unexpected(body.error());
  auto offer = read_offer(*body);
  if (!offer) return std::unexpected(offer.error());
  if (auto why = wanted(*offer, in.version_in_use, in.signed_at_in_use, in.update_dir)) {
    logger()->info("catalog {} offered by the server: {}", offer->version, *why);
    return std::optional<std::string>();
  }
  auto catalog_bytes = http::fetch_limited(client, base + "/files/catalog.json", max_catalog_bytes);
  if (!catalog_bytes) return std::unexpected(catalog_bytes.error());
  auto sig_bytes = http::fetch_limited(client, base + "/files/catalog.sig.json", max_signature_bytes);
  if (!sig_bytes) return std::unexpected(sig_bytes.error());
  if (!tovelo_common::text::is_valid_utf8(*sig_bytes)) return std::unexpected(std::string("the signature is not text"));
  // The check runs over the bytes as received, and those same bytes are written to disk below;
  // JSON written anew could differ and no longer verify.
  if (auto ok = tovelo_common::signing::verify_catalog_signature(*catalog_bytes, *sig_bytes, in.key_set); !ok) {
    return std::unexpected(ok.error().text());
  }
  auto sig = tovelo_common::signing::read_signature(*sig_bytes);
  if (!sig) return std::unexpected(sig.error().text());
  // Ties the signed files to the offer that wanted judged; otherwise its comparison of times, and
  // the folder name, could belong to a different catalog.
  if (sig->signed_at != offer->signed_at) return std::unexpected(std::string("the signature's time differs from the offer"));
  auto catalog = cat::read_catalog(*catalog_bytes);
  if (!catalog) return std::unexpected("catalog.json: " + catalog.error());
  if (catalog->version != offer->version) return std::unexpected(std::string("catalog.json's version differs from the offer"));
  cl::LoadedCatalog as_loaded;
  as_loaded.catalog = *catalog;
  const auto missing = missing_builtins(as_loaded, in.platform, in.has_builtin);
  if (!missing.empty()) {
    // check_task searches for the words "needs a newer app" to report Refused instead of Failed,
    // so both places must change together.
    return std::unexpected(fmt::format("it needs a newer app (built-in {} missing)", fmt::join(missing, ", ")));
  }
  std::vector<cat::ImplScript> scripts;
  for (const auto& f : catalog->functions) {
    if (const auto* impl = f.impl_for(in.platform)) {
      if (const auto* s = std::get_if<cat::ImplScript>(impl)) scripts.push_back(*s);
    }
  }
  // Only scripts for in.platform were collected, so those of other platforms do not count towards
  // the limit.
  if (scripts.size() > max_scripts) return std::unexpected(std::string("it names too many scripts"));

  const std::string name = dir_name(offer->signed_at, offer->version);
  // Built beside its final place, so the rename stays within one folder; the .tmp ending is what
  // prune looks for.
  core::downloads::WorkingFolder work(in.update_dir / (name + ".tmp"));
  // Files left from an earlier try must not mix with the new ones.
  remove_tree(work.path());
  std::error_code ec;
  fs::create_directories(work.path(), ec);
  if (ec) return std::unexpected(ec.message());
  for (const auto& s : scripts) {
    if (!safe_script_path(s.file)) return std::unexpected(fmt::format("unsafe script path {}", s.file));
    auto script = http::fetch_limited(client, base + "/files/" + s.file, max_script_bytes);
    if (!script) return std::unexpected(script.error());
    // The expected hash stands in the signed catalog, which extends the signature to scripts that
    // are fetched one by one.
    if (tovelo_common::signing::sha256_hex(*script) != s.sha256) {
      return std::unexpected(fmt::format("{} does not match its hash", s.file));
    }
    const fs::path place = work.path() / s.file;
    fs::create_directories(place.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
    if (auto w = tovelo_common::fs::write_file_atomic(place, *script); !w) return std::unexpected(w.error());
  }
  if (auto w = tovelo_common::fs::write_file_atomic(work.path() / "catalog.json", *catalog_bytes); !w) {
    return std::unexpected(w.error());
  }
  if (auto w = tovelo_common::fs::write_file_atomic(work.path() / "catalog.sig.json", *sig_bytes); !w) {
    return std::unexpected(w.error());
  }
  // Loading the complete folder before the rename keeps one that does not load from getting its
  // final name.
  if (auto loaded = cl::load_catalog(cl::CatalogSource::single(work.path()), in.platform, in.key_set); !loaded) {
    return std::unexpected(loaded.error().text());
  }
  const fs::path final_dir = in.update_dir / name;
  // A rename cannot replace a folder that has entries, so an old one has to go first.
  remove_tree(final_dir);
  fs::rename(work.path(), final_dir, ec);
  if (ec) return std::unexpected(ec.message());
  work.keep();
  (void)prune(in.update_dir, keep_updates);
  return std::optional<std::string>(offer->version);
}

// Handles one announcement. A version tried before ends it at once, and an unwanted offer, which
// download_offer has already logged, leaves LAST unchanged. Errors are recorded under the
// announced version, because the error text does not carry the offered one.
void check_task(const fs::path& data_dir, const std::string& announced, const std::shared_ptr<Core>& core,
                http::HttpGet& client, std::string_view key_set) {
  if (!ATTEMPTED().first(announced)) return;
  Inputs in;
  in.base = core->service_base();
  if (const auto& loaded = core->catalog()) {
    in.version_in_use = loaded->catalog.version;
    in.signed_at_in_use = loaded->signed_at;
  }
  in.update_dir = data_dir / std::string(updates_folder);
  in.key_set = std::string(key_set);
  in.platform = cat::Platform::Macos;
  // The lambda holds its own shared_ptr, so the Core outlives any use of it through in.
  in.has_builtin = [core](std::string_view id) { return core->runtime().is_registered(id); };
  auto r = download_offer(in, client);
  if (r && !*r) return;
  if (r) {
    logger()->info("downloaded catalog {}; it is used after the next restart", **r);
    LAST().set(LastUpdate{LastUpdate::State::Downloaded, **r, {}});
  } else if (r.error().find("needs a newer app") != std::string::npos) {
    logger()->warn("catalog {}: {}", announced, r.error());
    LAST().set(LastUpdate{LastUpdate::State::Refused, announced, r.error()});
  } else {
    logger()->warn("catalog {} could not be downloaded: {}", announced, r.error());
    LAST().set(LastUpdate{LastUpdate::State::Failed, announced, r.error()});
  }
}

// Supplies a curl client for the service base and the key set from the build configuration, then
// runs the form above.
void check_task(const fs::path& data_dir, const std::string& announced, const std::shared_ptr<Core>& core) {
  auto client = http::make_curl_get(http::options_for(core->service_base()));
  check_task(data_dir, announced, core, *client, tovelo_common::build_config::catalog_keyset);
}

CatalogStatus status(const Core& core, const fs::path& data_dir, std::string_view key_set) {
  CatalogStatus s;
  std::string current;
  const auto* loaded_state = std::get_if<cl::CatalogState::Loaded>(&core.catalog_state().value);
  if (core.catalog() && loaded_state) {
    s.version = loaded_state->version;
    s.functions = loaded_state->functions;
    s.signed_by = loaded_state->signed_by;
    // The loader's source text begins with "update:" for a catalog from the updates folder; other
    // sources are reported as built-in.
    s.source = loaded_state->source.starts_with("update:") ? "downloaded" : "built-in";
    current = dir_name(core.catalog()->signed_at, core.catalog()->catalog.version);
  } else {
    s.version = "none";
    s.source = "none";
    // This gives "-none". A dash sorts before digits and letters, so any folder name that begins
    // with a time is greater and can be pending.
    current = dir_name("", "none");
  }
  if (!data_dir.empty()) {
    for (const auto& dir : cl::update_dirs(data_dir / std::string(updates_folder))) {
      const std::string name = tovelo_common::text::lossy_utf8(dir.filename().string());
      // Names begin with the signing time, so the folder in use and older ones are passed over.
      if (!(name > current)) continue;
      // Loaded only as a check and then dropped; a folder that fails is not reported, and the next
      // one is tried.
      if (!cl::load_catalog(cl::CatalogSource::single(dir), cat::Platform::Macos, key_set)) continue;
      const auto dash = name.find('-');
      // 20250102T030405Z-1.4 gives 1.4; a name without a dash is shown whole.
      s.pending = dash == std::string::npos ? name : name.substr(dash + 1);
      break;
    }
  }
  s.last = LAST().get();
  return s;
}

CatalogStatus status(const Core& core, const fs::path& data_dir) {
  return status(core, data_dir, tovelo_common::build_config::catalog_keyset);
}

}  // namespace core::catalog_updates
