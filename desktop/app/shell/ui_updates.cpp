/*
 * Downloads newer web UI packages and watches whether the one in use starts. The background task
 * calls check_once, which runs download_latest: ask the feed, check the signed manifest, fill a
 * working folder, verify it as a whole, then rename it into place. The result takes effect at the
 * next launch, because this run's choice is already fixed. Meanwhile the watchdog sleeps through
 * the grace time and, unless report_in has set REPORTED_IN, writes the failed marker that makes
 * later launches pass the package over. status reports the UI in use and the package waiting, if
 * there is one.
 */
#include "app/shell/ui_updates.hpp"

#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "app/core/http/downloads.hpp"
#include "app/shell/background.hpp"
#include "app/shell/ui_package.hpp"
#include "app/version.hpp"
#include "common/build_config.hpp"
#include "common/fs/files.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "common/log/log.hpp"
#include "common/text/utf8.hpp"

namespace shell::ui_updates {

namespace fs = std::filesystem;
namespace json = tovelo_common::json;
namespace up = shell::ui_package;

std::atomic<bool> REPORTED_IN{false};

namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto l = tovelo_common::log::get("tovelo_desktop_lib::shell::ui_updates");
  return l;
}

std::expected<UiRelease, std::string> read_release(std::string_view body) {
  auto r = json::read(body, [](json::Reader& rd) {
    UiRelease rel;
    rd.begin_object("struct UiRelease");
    json::ObjectFields f(rd, {"version", "min_core", "base_url"});
    while (auto key = rd.next_key()) {
      if (!f.take(*key)) {
        // Keys other than the three known ones are skipped, so the feed can add fields without
        // breaking this reader; a missing known one is an error through require.
        rd.skip_value();
      } else if (*key == "version") {
        rel.version = rd.read_string();
      } else if (*key == "min_core") {
        rel.min_core = rd.read_string();
      } else {
        rel.base_url = rd.read_string();
      }
    }
    f.require({"version", "min_core", "base_url"});
    return rel;
  });
  if (!r) return std::unexpected("error decoding response body: " + r.error().message());
  return std::move(*r);
}

}  // namespace

std::string UiStatus::to_json() const {
  std::string out;
  json::ObjectWriter w(out);
  w.field("active", active);
  if (pending) {
    w.field("pending", *pending);
  } else {
    // An explicit null keeps the key in the object, so both keys are present whether or not a
    // package waits.
    w.null_field("pending");
  }
  w.end();
  return out;
}

void report_in() {
  // The exchange returns the earlier value, so exactly one caller sees false and logs, even when
  // several threads report at once.
  if (!REPORTED_IN.exchange(true, std::memory_order_acq_rel)) logger()->info("the screens reported in");
}

bool wanted(std::string_view feed_version, std::string_view app_version, const std::optional<std::string>& newest) {
  // The form is checked first because the comparison reads unreadable parts as 0: "9.x.0" would
  // count as 9.0.0 and look newer than 0.4.4.
  if (!up::version_ok(feed_version) || !up::newer(feed_version, app_version)) return false;
  return !newest || up::newer(feed_version, *newest);
}

std::expected<std::optional<std::string>, std::string> download_latest(const fs::path& data_dir,
                                                                       std::string_view base_url,
                                                                       std::string_view app_version,
                                                                       core::http::HttpGet& client,
                                                                       std::string_view key_set) {
  const std::string feed_url = fmt::format("{}/api/ui/latest?core={}", core::downloads::without_trailing_slashes(base_url), app_version);
  auto feed = client.get(feed_url, max_feed_bytes);
  if (!feed) {
    if (feed.error().kind == core::http::GetError::Kind::TooLarge) {
      return std::unexpected(fmt::format("{}: too large", feed_url));
    }
    return std::unexpected(feed.error().text);
  }
  // This has to come before the range check: 204 is also a success status, but it has no body and
  // would fail in the JSON reader.
  if (feed->status == 204) return std::optional<std::string>();
  if (feed->status < 200 || feed->status > 299) {
    return std::unexpected(fmt::format("feed answered {}", core::http::status_text(feed->status)));
  }
  auto release = read_release(feed->body);
  if (!release) return std::unexpected(release.error());
  const auto installed = up::installed_versions(data_dir);
  // The list is newest first and goes by folder names, so a version marked failed still counts as
  // installed and is not downloaded again.
  const std::optional<std::string> newest = installed.empty() ? std::nullopt : std::optional(installed.front());
  if (!wanted(release->version, app_version, newest)) return std::optional<std::string>();

  const std::string base = core::downloads::without_trailing_slashes(release->base_url);
  auto manifest = fetch_limited(client, base + "/manifest.json", max_manifest_bytes);
  if (!manifest) return std::unexpected(manifest.error());
  auto signature = fetch_limited(client, base + "/manifest.sig.json", max_signature_bytes);
  if (!signature) return std::unexpected(signature.error());
  if (!tovelo_common::text::is_valid_utf8(*signature)) return std::unexpected(std::string("signature is not text"));
  // The signature is checked over the manifest's bytes exactly as received, before they are
  // parsed. The same bytes are written to disk below, so verify_package can repeat the check
  // there.
  if (auto ok = tovelo_common::signing::verify_catalog_signature(*manifest, *signature, key_set); !ok) {
    return std::unexpected(ok.error().text());
  }
  auto m = up::read_manifest(*manifest);
  if (!m) return std::unexpected(m.error());
  // Besides tying the manifest to the offer, this makes its version safe as a folder name below:
  // the feed's version has passed version_ok, so it holds only digits and dots in three parts.
  if (m->version != release->version) return std::unexpected(std::string("the manifest's version does not match the feed"));
  std::uint64_t total = 0;
  bool fits = m->files.size() <= max_files;
  for (const auto& f : m->files) {
    // Each size is capped at one byte over the limit, so a huge stated size cannot wrap the sum
    // back to a small number. Two files stating 2^64-1 bytes add 52,428,801 each, and the first
    // alone already exceeds the limit.
    total += std::min<std::uint64_t>(f.size, max_total_bytes + 1);
    fits = fits && up::safe_relative(f.path);
  }
  if (!fits || total > max_total_bytes) return std::unexpected(std::string("the package is too large or has unsafe paths"));

  const fs::path root = data_dir / up::packages_folder;
  // The ".tmp" suffix makes the name ill-formed as a version, so installed_versions does not list
  // a half-filled folder. It sits beside the final folder, which lets the rename move it within
  // one parent.
  core::downloads::WorkingFolder work(root / (m->version + ".tmp"));
  // Clears what an interrupted earlier run may have left under this name, so that no stale files
  // end up in the package.
  core::downloads::remove_tree(work.path());
  std::error_code ec;
  fs::create_directories(work.path(), ec);
  if (ec) return std::unexpected(ec.message());
  if (auto w = tovelo_common::fs::write_file_atomic(work.path() / up::manifest_file, *manifest); !w) return std::unexpected(w.error());
  if (auto w = tovelo_common::fs::write_file_atomic(work.path() / up::signature_file, *signature); !w) return std::unexpected(w.error());
  for (const auto& f : m->files) {
    // A body longer than its stated size cannot match, so it stops there.
    auto r = client.get(base + "/" + f.path, static_cast<std::size_t>(f.size));
    // Only a transport failure reports its own text here; an oversized body falls through to the
    // mismatch message below.
    if (!r && r.error().kind == core::http::GetError::Kind::Transport) return std::unexpected(r.error().text);
    if (r && (r->status < 200 || r->status > 299)) {
      return std::unexpected(fmt::format("{}/{}: status {}", base, f.path, core::http::status_text(r->status)));
    }
    if (!r || r->body.size() != f.size || tovelo_common::signing::sha256_hex(r->body) != f.sha256) {
      return std::unexpected(fmt::format("{} does not match the manifest", f.path));
    }
    const fs::path place = work.path() / f.path;
    fs::create_directories(place.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
    if (auto w = tovelo_common::fs::write_file_atomic(place, r->body); !w) return std::unexpected(w.error());
  }
  // Runs the full package check on what was actually written, including the min_core check, which
  // has not been made up to this point.
  if (auto v = up::verify_package(work.path(), key_set, app_version); !v) return std::unexpected(v.error().text());
  const fs::path final_dir = root / m->version;
  core::downloads::remove_tree(final_dir);
  // The final name appears only once the folder is complete and verified, so a crash during the
  // download leaves nothing that looks installed.
  fs::rename(work.path(), final_dir, ec);
  if (ec) return std::unexpected(ec.message());
  work.keep();
  // Runs after the rename so the new package counts among the two kept: with 0.4.5 and 0.4.6
  // present, adding 0.4.7 removes 0.4.5.
  up::prune(data_dir, keep_packages);
  return std::optional<std::string>(m->version);
}

void check_once(const fs::path& data_dir, std::string_view base_url, core::http::HttpGet& client,
                std::string_view key_set) {
  auto r = download_latest(data_dir, base_url, tovelo_desktop::app_version, client, key_set);
  if (!r) {
    // A failure is only logged; the background task tries again at its next round.
    logger()->warn("UI package check failed: {}", r.error());
  } else if (*r) {
    logger()->info("downloaded UI package {}; it is used after the next restart", **r);
  }
}

void watch_start(const ui_serve::Choice& choice, const std::atomic<bool>& reported, const Sleep& sleep) {
  if (!choice.package) return;
  sleep(grace);
  if (reported.load(std::memory_order_acquire)) return;
  const auto& p = *choice.package;
  logger()->error("UI package {} did not start within {} s; it is skipped from the next launch", p.version,
                  grace.count());
  std::ofstream out(p.folder / up::failed_marker, std::ios::binary | std::ios::trunc);
  if (out) out << "screens did not start";
  // Closing explicitly flushes the text and records a write error in the stream, so the one test
  // below covers opening, writing and closing.
  if (out) out.close();
  if (!out) logger()->error("could not mark UI package {} as failed: {}", p.version, std::strerror(errno));
}

UiStatus status_of(const ui_serve::Choice& choice, const std::optional<fs::path>& data_dir) {
  UiStatus s;
  const std::string in_use = choice.package ? choice.package->version : std::string(ui_serve::builtin_version);
  s.active = choice.package ? choice.package->version : "built-in";
  if (!data_dir) return s;
  for (const auto& name : up::installed_versions(*data_dir)) {
    // Failed packages are passed over, and the first other one settles the answer. With the
    // built-in 0.4.4 in use, a failed 0.4.6 and a good 0.4.5 give 0.4.5 as pending; with 0.4.5 in
    // use, nothing is pending. Signatures are not checked here, so pick may still reject the
    // package at launch.
    if (up::is_failed(*data_dir / up::packages_folder / name)) continue;
    if (up::newer(name, in_use)) s.pending = name;
    break;
  }
  return s;
}

UiStatus status(Shell& app) {
  const auto& choice = ui_serve::choose_ui(app);
  auto data = app.data_dir();
  return status_of(choice, data ? std::optional(*data) : std::nullopt);
}

namespace {
void real_sleep(std::chrono::seconds d) { std::this_thread::sleep_for(d); }
}  // namespace

void spawn_watchdog(Shell& app) {
  const auto& choice = ui_serve::choose_ui(app);
  if (!choice.package) return;
  // The detached thread may hold this reference after the function returns because choose_ui
  // answers a static object, not a local one.
  std::thread([&choice] { watch_start(choice, REPORTED_IN, real_sleep); }).detach();
}

void spawn_background(Shell& app, std::string base_url) {
  background::threads_of(app)->start("ui-check", [&app, base = std::move(base_url)](const background::Wait& wait) {
    // A false answer from wait ends the task, here or in the loop. The first check comes after 45
    // seconds, later ones 6 hours (21,600 seconds) after the previous one finished.
    if (!wait(first_check)) return;
    do {
      // Without a data folder this round is skipped, and the folder is asked for again in the
      // next.
      if (auto data = app.data_dir()) {
        auto client = core::http::make_curl_get(core::http::options_for(base));
        check_once(*data, base, *client, tovelo_common::build_config::catalog_keyset);
      }
    } while (wait(check_every));
  });
}

}  // namespace shell::ui_updates
