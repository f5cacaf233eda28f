/*
 * Asks the release endpoint for a newer version and, on request, replaces the installed app folder
 * with it and starts the new program. `update_check` stops after `check`, while `update_install`
 * goes on to `download_and_install` and the restart. Both take their settings from `config_for`,
 * which has to run before the swap because it looks up the running program's path. `INSTALLING` is
 * the one piece of shared mutable state and admits one `update_install` at a time within the
 * process.
 */
#include "app/shell/updates.hpp"

#include "app/core/open_at_login/open_at_login.hpp"

#include "app/shell/updater_config.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "app/core/app_core/core.hpp"
#include "app/core/settings/settings.hpp"
#include "app/core/words/words.hpp"
#include "app/shell/archive.hpp"
#include "app/shell/minisign.hpp"
#include "app/core/http/downloads.hpp"
#include "common/encoding/base64.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "common/log/log.hpp"

namespace shell::updates {

namespace fs = std::filesystem;
namespace json = tovelo_common::json;
using core::downloads::split;

// Guards the staging and old folders, whose names are the same for every install of one app
// folder. `download_and_install` does not look at it, so a caller other than `update_install` must
// keep runs apart itself.
std::atomic<bool> INSTALLING{false};

namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto l = tovelo_common::log::get("tovelo_desktop_lib::shell::updates");
  return l;
}

// Plain ASCII digits, whatever the locale. An empty string is not a number, which lets callers
// skip a separate test.
bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
bool ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// The views point into the parsed text, which must outlive this value.
struct Semver {
  std::array<std::uint64_t, 3> core{};
  std::vector<std::string_view> pre;
  std::string_view build;
};

// The build part is cut off first because it may contain a hyphen: in "1.0.0+a-b" nothing is a
// pre-release. The pre-release then starts at the first hyphen, so "1.0.0-a-b" has the single
// identifier "a-b".
std::optional<Semver> parse_semver(std::string_view v) {
  Semver s;
  if (auto plus = v.find('+'); plus != std::string_view::npos) {
    s.build = v.substr(plus + 1);
    v = v.substr(0, plus);
    for (auto id : split(s.build, '.')) {
      if (id.empty() || !std::all_of(id.begin(), id.end(), ident_char)) return std::nullopt;
    }
  }
  if (auto dash = v.find('-'); dash != std::string_view::npos) {
    s.pre = split(v.substr(dash + 1), '.');
    v = v.substr(0, dash);
    for (auto id : s.pre) {
      if (id.empty() || !std::all_of(id.begin(), id.end(), ident_char)) return std::nullopt;
      // Leading zeros are refused in numeric identifiers; `compare_semver` relies on this when it
      // compares them by length.
      if (digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
    }
  }
  const auto parts = split(v, '.');
  if (parts.size() != 3) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i) {
    // Any 19-digit number is below 2^64, about 1.8 × 10^19, so `stoull` cannot overflow and throw;
    // longer numbers are refused.
    if (!digits(parts[i]) || parts[i].size() > 19 || (parts[i].size() > 1 && parts[i][0] == '0')) return std::nullopt;
    s.core[i] = std::stoull(std::string(parts[i]));
  }
  return s;
}

// Unknown fields are skipped, so the server can add some without breaking this app. A missing
// version, url or signature makes the whole record unreadable.
std::expected<Release, std::string> read_release(std::string_view body) {
  auto r = json::read(body, [](json::Reader& rd) {
    Release rel;
    rd.begin_object("struct Release");
    json::ObjectFields f(rd, {"version", "notes", "pub_date", "url", "signature"});
    while (auto key = rd.next_key()) {
      if (!f.take(*key)) {
        rd.skip_value();
      } else if (*key == "version") {
        rel.version = rd.read_string();
      } else if (*key == "notes") {
        json::read_optional(rd, rel.notes, [&] { return rd.read_string(); });
      } else if (*key == "pub_date") {
        json::read_optional(rd, rel.pub_date, [&] { return rd.read_string(); });
      } else if (*key == "url") {
        rel.url = rd.read_string();
      } else {
        // Reached for "signature" alone, as the other accepted names are handled above. A name
        // added to the list needs its own branch, or its value would land here.
        rel.signature = rd.read_string();
      }
    }
    f.require({"version", "url", "signature"});
    return rel;
  });
  if (!r) return std::unexpected("the release record is not readable: " + r.error().message());
  return std::move(*r);
}

}  // namespace

// Compares the three numbers, then the pre-release, then the build text: "1.2.0-rc.2" <
// "1.2.0-rc.10" < "1.2.0" < "1.2.0+1". Both texts must parse for there to be an order.
std::optional<std::strong_ordering> compare_semver(std::string_view a, std::string_view b) {
  auto x = parse_semver(a);
  auto y = parse_semver(b);
  if (!x || !y) return std::nullopt;
  if (auto c = x->core <=> y->core; c != 0) return c;
  if (x->pre.empty() != y->pre.empty()) return x->pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  for (std::size_t i = 0; i < x->pre.size() && i < y->pre.size(); ++i) {
    const auto p = x->pre[i];
    const auto q = y->pre[i];
    const bool pn = digits(p);
    const bool qn = digits(q);
    if (pn && qn) {
      // Without leading zeros the longer number is the larger, and equal lengths compare as text.
      // "2" is below "10" because 1 digit is fewer than 2, and numbers of any length work without
      // conversion.
      if (auto c = std::pair(p.size(), p) <=> std::pair(q.size(), q); c != 0) return c;
    } else if (pn != qn) {
      return pn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = p <=> q; c != 0) {
      return c;
    }
  }
  // All shared identifiers are equal here, so the longer list is the later one: "rc" comes before
  // "rc.1".
  if (auto c = x->pre.size() <=> y->pre.size(); c != 0) return c;
  return x->build <=> y->build;
}

// The shortest accepted form is 19 characters and a "Z", so the length test of 20 also makes the
// fixed positions below valid to read.
std::optional<std::string> date_text(std::string_view t) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  if (t.size() < 20 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || t[13] != ':' ||
      t[16] != ':') {
    return std::nullopt;
  }
  const std::string_view date = t.substr(0, 10);
  const std::string_view hh = t.substr(11, 2), mm = t.substr(14, 2), ss = t.substr(17, 2);
  if (!digits(date.substr(0, 4)) || !digits(date.substr(5, 2)) || !digits(date.substr(8, 2)) || !digits(hh) ||
      !digits(mm) || !digits(ss)) {
    return std::nullopt;
  }
  std::string_view rest = t.substr(19);
  std::string fraction;
  if (rest.starts_with('.')) {
    std::size_t n = 1;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    // A point must be followed by at least one digit; `n` counts the point itself.
    if (n == 1) return std::nullopt;
    fraction = std::string(rest.substr(1, n - 1));
    rest.remove_prefix(n);
  }
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  // Trailing zeros were cut, so ".120" becomes "12" and ".000" leaves nothing, shown as "0".
  if (fraction.empty()) fraction = "0";
  std::string offset;
  if (rest == "Z" || rest == "z") {
    offset = "+00:00:00";
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':' && digits(rest.substr(1, 2)) &&
             digits(rest.substr(4, 2))) {
    offset = fmt::format("{}{}:{}:00", rest[0], rest.substr(1, 2), rest.substr(4, 2));
  } else {
    return std::nullopt;
  }
  // Made a number so that it prints without a leading zero: "09" gives 9.
  const int hour = (hh[0] - '0') * 10 + (hh[1] - '0');
  return fmt::format("{} {}:{}:{}.{} {}", date, hour, mm, ss, fraction, offset);
}

std::string UpdateInfo::to_json() const {
  std::string out;
  json::ObjectWriter w(out);
  w.field("version", version);
  // A missing value is written as null, so the reader finds both keys in each answer. The casts
  // give the two arms of each conditional the same type.
  notes ? (void)w.field("notes", *notes) : (void)w.null_field("notes");
  date ? (void)w.field("date", *date) : (void)w.null_field("date");
  w.end();
  return out;
}

std::string endpoint_url(const UpdaterConfig& c) {
  return fill_endpoint(c.endpoint, c.target, c.arch, c.current_version);
}

// The helper may be absent, but any other entry, hidden ones included, makes the answer false. A
// folder that cannot be opened or read to its end also answers false, so a doubtful folder is not
// swapped.
bool holds_only_the_app(const fs::path& dir, const fs::path& program) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path name = it->path().filename();
    if (name != program && name != helper_program) return false;
  }
  return !ec;
}

// If the program's path cannot be read or its folder holds other things, `app_dir` and `program`
// stay empty. Such a configuration can still check for updates, but `download_and_install` refuses
// it.
UpdaterConfig config_for(Shell& app) {
  if (auto set = app.state().get<UpdaterConfig>()) return *set;
  UpdaterConfig c;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // The whole folder is swapped, so only a folder of the app's own (the program and its helper)
  // is one the updater may replace; a shared one such as /usr/bin is left alone.
  if (!ec && holds_only_the_app(exe.parent_path(), exe.filename())) {
    c.app_dir = exe.parent_path();
    c.program = exe.filename();
  }
  return c;
}

// Three results are kept apart: an error, an empty optional for "nothing newer", and a release.
// Callers must test both layers.
std::expected<std::optional<Release>, std::string> check(const UpdaterConfig& config, core::http::HttpGet& client) {
  const std::string url = endpoint_url(config);
  auto answer = client.get(url, max_release_record_bytes);
  if (!answer) {
    if (answer.error().kind == core::http::GetError::Kind::TooLarge) return std::unexpected(url + ": too large");
    return std::unexpected(answer.error().text);
  }
  if (answer->status == 204) return std::optional<Release>();
  if (answer->status < 200 || answer->status > 299) {
    return std::unexpected(fmt::format("{}: status {}", url, core::http::status_text(answer->status)));
  }
  auto release = read_release(answer->body);
  if (!release) return std::unexpected(release.error());
  auto order = compare_semver(release->version, config.current_version);
  if (!order) return std::unexpected(fmt::format("the release's version {} is not a version", release->version));
  // An equal or older version counts as no offer even when the server sends one. With 0.4.4
  // running, 0.4.4 and 0.4.3 are dropped and 0.4.10 passes, since 10 is compared with 4 as a
  // number.
  if (*order <= 0) return std::optional<Release>();
  return std::optional<Release>(std::move(*release));
}

// Settings are tested before the network is used, and the signature and version before the archive
// is unpacked. The installed folder stays untouched until the new one is complete beside it, so
// failures up to that point leave the app as it was.
std::expected<fs::path, std::string> download_and_install(const UpdaterConfig& config, core::http::HttpGet& client,
                                                          const Release& release) {
  if (config.pubkey.empty()) return std::unexpected(std::string("the updater has no public key"));
  auto key = minisign::read_public_key(config.pubkey);
  if (!key) return std::unexpected(key.error());
  if (config.app_dir.empty() || config.program.empty()) {
    return std::unexpected(std::string("the updater does not know where the app is installed"));
  }
  auto archive = core::http::fetch_limited(client, release.url, max_archive_bytes);
  if (!archive) return std::unexpected(archive.error());
  // The record carries the signature file in base64, as minisign writes it.
  auto sig_file = tovelo_common::encoding::base64_decode(release.signature);
  if (!sig_file) return std::unexpected(std::string("the release signature is not base64"));
  auto trusted = minisign::verify(*key, std::string(sig_file->begin(), sig_file->end()), *archive);
  if (!trusted) return std::unexpected(trusted.error());
  // The version is bound by the signed comment, so an older signed archive cannot pass as newer.
  const auto words = split(*trusted, ' ');
  // Compares whole words, so a release 0.4.5 is not accepted on the strength of "version:0.4.50".
  if (std::find(words.begin(), words.end(), "version:" + release.version) == words.end()) {
    return std::unexpected(fmt::format("the release signature does not vouch for version {}", release.version));
  }
  auto entries = archive::read_tar_gz(*archive, max_unpacked_bytes);
  if (!entries) return std::unexpected(entries.error());

  const fs::path parent = config.app_dir.parent_path();
  const std::string name = config.app_dir.filename().string();
  // For /opt/app these are /opt/.app.staging and /opt/.app.old. Sharing the parent folder lets the
  // swap be done by renaming instead of copying. `app_dir` must not end in a slash, because its
  // last component would then be empty.
  const fs::path staging = parent / ("." + name + ".staging");
  const fs::path old = parent / ("." + name + ".old");
  // An interrupted run may have left this folder behind, and its files must not mix with the new
  // ones.
  core::downloads::remove_tree(staging);
  if (auto unpacked = archive::unpack(*entries, staging); !unpacked) {
    core::downloads::remove_tree(staging);
    return std::unexpected(unpacked.error());
  }
  std::error_code ec;
  // Looks at the entry itself, so a symbolic link under the program's name is refused. A missing
  // file is not a regular one either, which is why `ec` needs no test.
  if (!fs::is_regular_file(fs::symlink_status(staging / config.program, ec))) {
    core::downloads::remove_tree(staging);
    return std::unexpected(fmt::format("the release does not hold {}", config.program.string()));
  }
  // A folder cannot be renamed onto one that still has files in it, so an earlier leftover has to
  // go first.
  core::downloads::remove_tree(old);
  fs::rename(config.app_dir, old, ec);
  if (ec) {
    core::downloads::remove_tree(staging);
    return std::unexpected(fmt::format("{}: {}", config.app_dir.string(), ec.message()));
  }
  // Between the two renames there is no folder at `app_dir`. If this one fails, the old folder is
  // moved back, with an error code of its own so that the first failure is the one reported.
  fs::rename(staging, config.app_dir, ec);
  if (ec) {
    std::error_code back;
    fs::rename(old, config.app_dir, back);
    core::downloads::remove_tree(staging);
    return std::unexpected(fmt::format("{}: {}", config.app_dir.string(), ec.message()));
  }
  core::downloads::remove_tree(old);
  logger()->info("installed version {}", release.version);
  // Built from the settings, since /proc/self/exe of this process now follows the folder that was
  // moved away.
  return config.app_dir / config.program;
}

std::expected<std::string, std::string> update_check(const UpdaterConfig& config, core::http::HttpGet& client) {
  auto release = check(config, client);
  if (!release) return std::unexpected(release.error());
  if (!*release) return std::string("null");
  UpdateInfo info{(*release)->version, (*release)->notes, std::nullopt};
  // A publication date that cannot be read becomes null in the answer and does not fail the check.
  if ((*release)->pub_date) info.date = date_text(*(*release)->pub_date);
  return info.to_json();
}

// On success `execv` replaces the process image, so no destructor runs and nothing after the call
// happens. The new program gets its own path as its only argument.
std::string exec_program(const fs::path& program) {
  const std::string path = program.string();
  // The list must end in a null pointer. `execv` takes pointers to non-const characters but does
  // not change them, hence the cast.
  std::vector<char*> argv{const_cast<char*>(path.c_str()), nullptr};
  ::execv(path.c_str(), argv.data());
  return fmt::format("{}: {}", path, std::strerror(errno));
}

std::expected<void, std::string> update_install(core::Core* core, const UpdaterConfig& config,
                                                core::http::HttpGet& client, const Restart& restart) {
  // Done first because a successful restart does not return here. Without a core the step is left
  // out.
  if (core) core::open_at_login::show_next_start(*core);
  // The exchange sets the flag and reads its former value in one step, so of two simultaneous
  // calls only one sees false and continues.
  if (INSTALLING.exchange(true, std::memory_order_acq_rel)) {
    return std::unexpected(std::string(core::words::now()[31]));
  }
  // Declared after the test above, so a call that was turned away does not clear the flag of the
  // one still running. Each later return releases the claim.
  struct Claim {
    ~Claim() { INSTALLING.store(false, std::memory_order_release); }
  } claim;
  auto release = check(config, client);
  if (!release) return std::unexpected(release.error());
  if (!*release) return std::unexpected(std::string(core::words::now()[32]));
  auto program = download_and_install(config, client, **release);
  if (!program) return std::unexpected(program.error());
  // An empty text means success. By now the folder has been swapped, so a failed restart leaves
  // the new version on disk while the old program keeps running.
  if (auto failed = restart(*program); !failed.empty()) return std::unexpected(failed);
  return {};
}

}  // namespace shell::updates
