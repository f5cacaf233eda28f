/*
 * Works out which app has kept the processor busy, which disk problem is urgent, and what the user
 * is told about either. An app listing passes through `seen_apps` and `busy_in` into `look`, which
 * extends or restarts the streak held in the state. `status_of` and `notification_due` then only
 * read that state, and apart from parsing, nothing here fills `put_off` or `notified`, so the
 * caller records those. Every time is a millisecond value handed in as `now`; no function reads a
 * clock.
 */
#include "app/core/watch/watch.hpp"

#include <algorithm>
#include <iterator>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"

namespace core::watch {

namespace {

// Bytes outside A to Z pass through unchanged, so UTF-8 text stays intact and the result does not
// depend on the locale.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// nlohmann holds signed and unsigned integers as distinct kinds, so each needs its own branch.
// Fractions, and unsigned values above INT64_MAX, are refused rather than rounded or wrapped.
bool read_ms(const nlohmann::json& v, std::int64_t& out) {
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<std::int64_t>();
    return true;
  }
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    out = static_cast<std::int64_t>(v.get<std::uint64_t>());
    return true;
  }
  return false;
}

// On false, `out` may already hold the entries before the bad one, so a caller must drop it, as
// `state_from_json` does.
bool read_map(const nlohmann::json& v, std::map<std::string, std::int64_t>& out) {
  if (!v.is_object()) return false;
  for (const auto& [card, at] : v.items()) {
    std::int64_t ms = 0;
    if (!read_ms(at, ms)) return false;
    out[card] = ms;
  }
  return true;
}

// `ok` tells the two empty results apart: null is a valid "no streak" and leaves it true, while a
// malformed streak sets it false.
std::optional<BusyStreak> read_streak(const nlohmann::json& v, bool& ok) {
  ok = true;
  if (v.is_null()) return std::nullopt;
  BusyStreak s;
  const nlohmann::json *id = nullptr, *name = nullptr, *since = nullptr, *last = nullptr;
  if (v.is_object()) {
    const auto get = [&](const char* k) -> const nlohmann::json* {
      const auto it = v.find(k);
      return it == v.end() ? nullptr : &*it;
    };
    id = get("app_id"), name = get("name"), since = get("since"), last = get("last");
  } else if (v.is_array() && v.size() == 4) {
    // The array form carries its values by position: app_id, name, since, last. Any other length
    // leaves the pointers null and fails the check below.
    id = &v[0], name = &v[1], since = &v[2], last = &v[3];
  }
  // The null tests must come first, since the type tests after them dereference the pointers.
  if (id == nullptr || name == nullptr || since == nullptr || last == nullptr || !id->is_string() ||
      !name->is_string() || !read_ms(*since, s.since) || !read_ms(*last, s.last)) {
    ok = false;
    return std::nullopt;
  }
  s.app_id = id->get<std::string>();
  s.name = name->get<std::string>();
  return s;
}

// The inner object goes straight into the buffer that `w.key` returns, so it has to be ended
// before `w` writes its next member.
void write_map(tovelo_common::json::ObjectWriter& w, std::string_view key, const std::map<std::string, std::int64_t>& m) {
  std::string& out = w.key(key);
  tovelo_common::json::ObjectWriter inner(out);
  for (const auto& [card, ms] : m) inner.field(card, ms);
  inner.end();
}

bool valid_busy_id(std::string_view id) {
  if (id.empty() || id.size() > 255) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
  });
}

// The streak as a report: long enough and not gone stale by `now`.
bool reports(const std::optional<BusyStreak>& s, std::int64_t now) {
  // With `since` 0 and `last` 1,800,000 the streak is reported up to and including `now`
  // 2,520,000, and is stale one millisecond later.
  return s && s->last - s->since >= kBusyAfterMs && now - s->last <= kStreakGapMs;
}

}  // namespace

std::string to_json(const WatchState& state) {
  std::string out;
  tovelo_common::json::ObjectWriter w(out);
  if (state.busy) {
    std::string& b = w.key("busy");
    tovelo_common::json::ObjectWriter s(b);
    s.field("app_id", state.busy->app_id).field("name", state.busy->name).field("since", state.busy->since);
    s.field("last", state.busy->last);
    s.end();
  } else {
    w.null_field("busy");
  }
  write_map(w, "put_off", state.put_off);
  write_map(w, "notified", state.notified);
  w.end();
  return out;
}

// One malformed member discards the whole state, including members already read, so a caller never
// gets a half-read one. Unknown members are ignored.
WatchState state_from_json(std::string_view text) {
  const auto v = tovelo_common::json::read_value(text);
  if (!v || !v->is_object()) return {};
  WatchState s;
  if (const auto it = v->find("busy"); it != v->end()) {
    bool ok = true;
    s.busy = read_streak(*it, ok);
    if (!ok) return {};
  }
  if (const auto it = v->find("put_off"); it != v->end() && !read_map(*it, s.put_off)) return {};
  if (const auto it = v->find("notified"); it != v->end() && !read_map(*it, s.notified)) return {};
  return s;
}

std::string to_json(const WatchStatus& status) {
  std::string out;
  tovelo_common::json::ObjectWriter w(out);
  w.field("on", status.on);
  if (status.busy) {
    std::string& b = w.key("busy");
    tovelo_common::json::ObjectWriter s(b);
    s.field("app_id", status.busy->app_id).field("name", status.busy->name).field("minutes", status.busy->minutes);
    s.end();
  } else {
    w.null_field("busy");
  }
  write_map(w, "put_off", status.put_off);
  w.end();
  return out;
}

// Reads the listing shape that `functions::apps::top_apps` builds. An incomplete entry is skipped
// on its own, and the listing's order is kept because `busy_in` breaks ties by it.
std::vector<SeenApp> seen_apps(const nlohmann::json& listing) {
  std::vector<SeenApp> out;
  if (!listing.is_object()) return out;
  const auto apps = listing.find("apps");
  if (apps == listing.end() || !apps->is_array()) return out;
  for (const auto& a : *apps) {
    if (!a.is_object()) continue;
    const auto id = a.find("app_id"), name = a.find("name"), cpu = a.find("cpu_percent"), kind = a.find("kind");
    if (id == a.end() || name == a.end() || cpu == a.end() || kind == a.end() || !id->is_string() ||
        !name->is_string() || !cpu->is_number() || !kind->is_string()) {
      continue;
    }
    out.push_back({id->get<std::string>(), name->get<std::string>(), kind->get<std::string>(), cpu->get<double>()});
  }
  return out;
}

// Whole ids are compared, not parts: "Zoom.EXE" matches "zoom.exe", but "zoom.exe.old" does not.
bool is_call_app(std::string_view app_id) {
  static constexpr std::string_view ids[] = {
      // The Mac's call and meeting apps.
      "com.apple.FaceTime", "us.zoom.xos", "com.microsoft.teams2", "com.microsoft.teams", "com.tinyspeck.slackmacgap",
      "Cisco-Systems.Spark", "com.webex.meetingmanager", "com.cisco.webexmeetingsapp", "com.skype.skype",
      "com.hnc.discord", "net.whatsapp.WhatsApp", "ru.keepcoder.Telegram", "com.tdesktop.Telegram",
      "org.whispersystems.signal-desktop", "com.viber.osx", "com.tencent.xinWeChat",
      // Windows' process names.
      "ms-teams.exe", "teams.exe", "slack.exe", "zoom.exe", "CiscoCollabHost.exe", "atmgr.exe", "skype.exe",
      "discord.exe", "telegram.exe", "whatsapp.exe", "WhatsApp.Root.exe", "signal.exe", "viber.exe", "wechat.exe",
      "weixin.exe", "PhoneExperienceHost.exe",
      // This system's executables and desktop app ids.
      "zoom", "ZoomLauncher", "us.zoom.Zoom", "teams", "teams-for-linux", "com.github.IsmaelMartinez.teams_for_linux",
      "slack", "com.slack.Slack", "Discord", "com.discordapp.Discord", "skypeforlinux", "com.skype.Client",
      "signal-desktop", "org.signal.Signal", "telegram-desktop", "org.telegram.desktop", "Viber", "com.viber.Viber",
      "webex", "com.cisco.Webex", "whatsapp-for-linux",
      // The app itself.
      "app.tovelo.desktop", "tovelo-desktop.exe", "tovelo-helper.exe", "tovelo-desktop", "tovelo-helper"};
  const std::string lower = ascii_lower(app_id);
  return std::any_of(std::begin(ids), std::end(ids), [&](std::string_view id) { return ascii_lower(id) == lower; });
}

std::optional<std::pair<std::string, std::string>> busy_in(const std::vector<SeenApp>& apps,
                                                           const std::optional<std::string>& skip) {
  const SeenApp* best = nullptr;
  for (const SeenApp& a : apps) {
    // Unlike the call app test, the comparison with `skip` is exact, including case.
    if (a.kind != "app" || is_call_app(a.app_id) || (skip && a.app_id == *skip)) continue;
    // With `>=`, the later of two equally busy apps wins.
    if (best == nullptr || a.cpu_percent >= best->cpu_percent) best = &a;
  }
  // The negated comparison also turns away a NaN, which `<` would let through.
  if (best == nullptr || !(best->cpu_percent >= kBusyPercent)) return std::nullopt;
  return std::pair{best->app_id, best->name};
}

// A failing disk takes precedence over a full one, so at most one card comes back. Exactly 2.0 GB
// free does not count as full.
std::optional<std::string> urgent(const scan::LastScan& scan) {
  const auto disk = scan.result.find("disk");
  if (disk == scan.result.end() || !disk->is_object()) return std::nullopt;
  if (const auto h = disk->find("health"); h != disk->end() && h->is_string() && *h == "fail") return "disk_failing";
  if (const auto f = disk->find("free_gb"); f != disk->end() && f->is_number() && f->get<double>() < kDiskFullGb) {
    return "disk_full";
  }
  return std::nullopt;
}

bool is_card(std::string_view card) {
  if (card == "disk_full" || card == "disk_failing" || card == "battery_service") return true;
  // The 9 is the length of "busy_app:"; what follows must be a valid id by itself.
  return card.starts_with("busy_app:") && valid_busy_id(card.substr(9));
}

// One day for a failing disk, seven days for every other name; the name is not checked here.
std::int64_t put_off_period(std::string_view card) { return card == "disk_failing" ? 86'400'000 : 604'800'000; }

// Switching the watch off hides the busy app but not the put-offs. Minutes are rounded down, so a
// streak of 1,919,000 ms shows 31. Expired put-offs are left out of the status but stay in the
// state.
WatchStatus status_of(const WatchState& state, bool on, std::int64_t now) {
  WatchStatus st;
  st.on = on;
  if (on && reports(state.busy, now)) {
    st.busy = BusyApp{state.busy->app_id, state.busy->name,
                      static_cast<std::uint64_t>((state.busy->last - state.busy->since) / 60'000)};
  }
  for (const auto& [card, until] : state.put_off) {
    if (until > now) st.put_off[card] = until;
  }
  return st;
}

bool look(WatchState& state, const std::vector<SeenApp>& apps, const std::optional<std::string>& front, std::int64_t now) {
  // Taken before the streak is overwritten below; otherwise there would be no earlier report to
  // compare with.
  const std::optional<std::string> before = reports(state.busy, now) ? std::optional(state.busy->app_id) : std::nullopt;
  if (const auto busy = busy_in(apps, front)) {
    // A streak goes on only for the same app, with a clock that has not run backwards and at most
    // 12 minutes since the last sighting. Sightings at 0, 10, 20 and 30 minutes keep `since` at 0,
    // and the last of them returns true.
    const bool goes_on = state.busy && state.busy->app_id == busy->first && now - state.busy->last >= 0 &&
                         now - state.busy->last <= kStreakGapMs;
    const std::int64_t since = goes_on ? state.busy->since : now;
    state.busy = BusyStreak{busy->first, busy->second, since, now};
  } else {
    // One round without a busy app ends the streak at once; the gap allowance covers missed
    // rounds, not quiet ones.
    state.busy.reset();
  }
  const std::optional<std::string> after =
      state.busy && now - state.busy->since >= kBusyAfterMs ? std::optional(state.busy->app_id) : std::nullopt;
  // Only the app id is compared, so a new name or a longer streak is not a change.
  return before != after;
}

std::optional<std::string> notification_due(const WatchState& state, const scan::LastScan& scan, std::int64_t now) {
  auto card = urgent(scan);
  if (!card) return std::nullopt;
  // A put-off ends at its exact time: once `until` equals `now`, the card is due again.
  if (const auto it = state.put_off.find(*card); it != state.put_off.end() && it->second > now) return std::nullopt;
  // A notification time later than `now`, as after the clock was set back, does not hold the card
  // up. At exactly seven days the card is due again.
  if (const auto it = state.notified.find(*card);
      it != state.notified.end() && it->second <= now && now - it->second < kNotifyAgainMs) {
    return std::nullopt;
  }
  return card;
}

}  // namespace core::watch
