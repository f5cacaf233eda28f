#include "common/runtime/call_checks.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/text/utf8.hpp"

namespace tovelo_common::runtime {

using catalog::CatalogFunction;
using catalog::Platform;
using nlohmann::json;

namespace {

CallError bad_params(std::string message) { return CallError{"bad_params", std::move(message)}; }

// Unicode scalar values of UTF-8 text; an invalid byte counts as U+FFFD.
std::vector<char32_t> scalars(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto c = text::char_at(s, i);
    out.push_back(c.cp);
    i += c.len;
  }
  return out;
}

// Unicode categories Cc, Cf, Zl and Zp, except the zero-width non-joiner and joiner.
bool is_control_or_format(char32_t c) {
  static const std::pair<char32_t, char32_t> ranges[] = {
      {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
      {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
      {0x200B, 0x200B},   {0x200E, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
      {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
      {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
  };
  for (const auto& [lo, hi] : ranges)
    if (c >= lo && c <= hi) return true;
  return false;
}

bool holds(const std::vector<char32_t>& s, char32_t c) { return std::find(s.begin(), s.end(), c) != s.end(); }

}  // namespace

std::string_view AliasKind::word() const { return value_ == Wifi ? "wifi" : "printer"; }

std::string_view AliasKind::prefix() const { return value_ == Wifi ? "WIFI" : "PRINTER"; }

// The answer is a phrase without a subject, because `check_real_values` puts the parameter's path
// in front of it. The character test comes first and covers both kinds, so the branches below deal
// only with length and punctuation.
std::optional<std::string> AliasKind::check_real(std::string_view value, bool on_windows) const {
  const std::vector<char32_t> chars = scalars(value);
  if (std::any_of(chars.begin(), chars.end(), is_control_or_format))
    return "holds a control, separator or format character";
  if (value_ == Wifi) {
    // The limit counts bytes, not characters: a name of 20 two-byte letters is 40 bytes long and
    // is refused.
    if (value.empty() || value.size() > 32) return "is not 1 to 32 bytes long, as a Wi-Fi network's name is";
    return std::nullopt;
  }
  if (!on_windows) {
    if (value.empty() || value.size() > 127) return "is not 1 to 127 bytes long, as a printer's queue name is";
    if (value[0] == '-' || value[0] == '.') return "starts with - or ., which no printer's queue name may";
    if (value.find_first_of(" \"#'/?\\") != std::string_view::npos)
      return "holds a character CUPS never puts in a queue's name";
    return std::nullopt;
  }
  // This form must be tried before the plain one, whose rule refuses any backslash. For \\PC\Laser
  // the two leading marks are dropped and the first backslash left splits the rest into PC and
  // Laser. \\PC has no separator, and \\PC\a\b leaves a backslash in the printer part, so both are
  // refused. Lengths here count characters, unlike the byte limits above.
  if (value.starts_with("\\\\")) {
    std::vector<char32_t> rest(chars.begin() + 2, chars.end());
    auto sep = std::find(rest.begin(), rest.end(), U'\\');
    bool ok = sep != rest.end();
    if (ok) {
      std::vector<char32_t> computer(rest.begin(), sep), printer(sep + 1, rest.end());
      ok = !computer.empty() && computer.size() <= 255 && !holds(computer, U',') && !printer.empty() &&
           printer.size() <= 220 && !holds(printer, U',') && !holds(printer, U'\\');
    }
    if (!ok) return "is not a shared printer's name as Windows writes one (\\\\computer\\printer)";
    return std::nullopt;
  }
  if (chars.empty() || chars.size() > 220 || holds(chars, U',') || holds(chars, U'\\'))
    return "is not 1 to 220 characters without \\ or a comma, as a printer's name on Windows is";
  return std::nullopt;
}

std::uint64_t ParamChecker::compilations() const {
  // The counter changes under this mutex in `validate_part`, so reading it takes the same lock.
  std::lock_guard lock(mutex_);
  return compilations_;
}

// The lock is held through compiling and validating, so no other thread can replace the entry
// while its validator is in use. The price is that checks through one `ParamChecker` run one at a
// time.
std::expected<void, std::string> ParamChecker::validate_part(std::string_view version, std::string_view function_id,
                                                             Part part, const json& schema, const json& value) {
  std::lock_guard lock(mutex_);
  auto key = std::make_pair(std::string(function_id), part);
  auto it = cache_.find(key);
  // The version is compared here rather than being part of the key, so a new catalog replaces a
  // function's old entry instead of adding a second one. Comparing the schema too catches a
  // changed schema under an unchanged version.
  if (it == cache_.end() || it->second.version != version || it->second.schema != schema) {
    auto compiled = schema::Validator::compile(schema);
    // Leaving here keeps the cache and the counter as they were, so the next call with this schema
    // tries to compile it again.
    if (!compiled) return std::unexpected(fmt::format("bad schema in the catalog: {}", compiled.error().message));
    ++compilations_;
    Compiled entry{std::string(version), schema, std::move(*compiled)};
    if (it == cache_.end()) it = cache_.emplace(std::move(key), std::move(entry)).first;
    else it->second = std::move(entry);
  }
  if (auto err = it->second.validator.validate(value)) return std::unexpected(err->message());
  return {};
}

std::expected<void, std::string> ParamChecker::validate(std::string_view version, const CatalogFunction& function,
                                                        const json& params) {
  return validate_part(version, function.id, Part::Params, function.params, params);
}

// The tests run from general to specific, and the first that fails sets the error code: a UI
// function that also lacks this platform is reported as wrong_platform.
std::expected<const CatalogFunction*, CallError> find_callable(std::span<const CatalogFunction> functions,
                                                               Platform platform, std::string_view function_id) {
  auto it = std::find_if(functions.begin(), functions.end(), [&](const CatalogFunction& f) { return f.id == function_id; });
  if (it == functions.end())
    return std::unexpected(CallError{"unknown_function", fmt::format("{} is not in the catalog.", function_id)});
  if (std::find(it->platforms.begin(), it->platforms.end(), platform) == it->platforms.end())
    return std::unexpected(CallError{"wrong_platform", "This function does not run on this platform."});
  if (it->kind == catalog::FunctionKind::Ui)
    return std::unexpected(CallError{"ui_function", "UI functions are shown by the app, not run."});
  // The pointer leads into the caller's span, so it is valid only as long as those functions stay
  // in place.
  return &*it;
}

// The whole text must be a known prefix, an underscore and one to six digits. WIFI_2 gives WIFI,
// while WIFI_, WIFI_1234567 and wifi_2 give nothing. The split is at the first underscore, so
// MY_WIFI_2 has the unknown prefix MY.
std::optional<std::string_view> alias_prefix(std::string_view text) {
  std::size_t us = text.find('_');
  if (us == std::string_view::npos) return std::nullopt;
  std::string_view prefix = text.substr(0, us), digits = text.substr(us + 1);
  static constexpr std::string_view prefixes[] = {"WIFI", "USER", "HOST", "SERIAL", "MAC", "PRINTER"};
  auto known = std::find(std::begin(prefixes), std::end(prefixes), prefix);
  if (known == std::end(prefixes)) return std::nullopt;
  if (digits.empty() || digits.size() > 6) return std::nullopt;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  // This returns the table's own word, not a slice of `text`, so the view outlives the argument.
  return *known;
}

// One unknown kind fails the whole set, since a value of that kind could be neither restored nor
// checked. The map iterates by ascending name, which gives `AliasDecls` its order.
std::expected<AliasDecls, CallError> alias_kinds(const std::map<std::string, std::string>& aliases,
                                                 std::string_view path_prefix) {
  AliasDecls out;
  for (const auto& [name, word] : aliases) {
    if (word == "wifi") out.emplace_back(name, AliasKind::Wifi);
    else if (word == "printer") out.emplace_back(name, AliasKind::Printer);
    else
      return std::unexpected(bad_params(fmt::format("{}/{} holds a kind of name ({}) this version of Tovelo does not know",
                                                    path_prefix, name, word)));
  }
  return out;
}

// Refuses a token wherever it isn't expected. Only a string that is a token as a whole counts, so
// "join WIFI_2 now" passes as ordinary text, as does a plain name where a token could stand. USER,
// HOST, SERIAL and MAC tokens match no `AliasKind` and are therefore refused everywhere.
std::expected<void, CallError> check_alias_tokens(const json& value, std::string_view path,
                                                  std::optional<AliasKind> expected) {
  if (value.is_string()) {
    const std::string& s = value.get_ref<const std::string&>();
    auto prefix = alias_prefix(s);
    if (!prefix) return {};
    if (expected && *prefix == expected->prefix()) return {};
    return std::unexpected(bad_params(fmt::format("{} is {}, an alias that does not name what it takes", path, s)));
  }
  if (value.is_array()) {
    // Elements get no expected kind, even under a declared parameter: WIFI_2 inside a list at
    // /names fails with the path /names/0.
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto r = check_alias_tokens(value[i], fmt::format("{}/{}", path, i), std::nullopt); !r) return r;
    return {};
  }
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it)
      if (auto r = check_alias_tokens(*it, fmt::format("{}/{}", path, it.key()), std::nullopt); !r) return r;
  }
  return {};
}

// Looks up any known token under `kind` without comparing its prefix, so tokens of another kind
// must have been refused by `check_alias_tokens` beforehand.
std::expected<void, CallError> restore_alias(json& value, AliasKind kind, std::string_view path, AliasMap& aliases) {
  if (!value.is_string()) return {};
  const std::string token = value.get<std::string>();
  // Text that is no token stays as it is and is later judged as a real name by
  // `check_real_values`.
  if (!alias_prefix(token)) return {};
  auto real = aliases.real_value(kind, token);
  if (!real) return std::unexpected(CallError{"alias_lookup_failed", real.error()});
  // An answer without a value means the store worked but has no such alias, which is the caller's
  // mistake; a store that could not answer is reported above under its own code.
  if (!*real) return std::unexpected(bad_params(fmt::format("{} is {}, which names nothing this computer knows", path, token)));
  value = std::move(**real);
  return {};
}

std::expected<void, CallError> check_real_values(json& object, const AliasDecls& decls, std::string_view path_prefix,
                                                 Platform platform) {
  if (!object.is_object()) return {};
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& key = it.key();
    auto decl = std::find_if(decls.begin(), decls.end(), [&](const auto& d) { return d.first == key; });
    if (decl == decls.end()) {
      // Undeclared members are searched for tokens here as well, so a token cannot remain where
      // nothing would restore it.
      if (auto r = check_alias_tokens(*it, fmt::format("{}/{}", path_prefix, key), std::nullopt); !r) return r;
      continue;
    }
    // Null is left for the schema, which decides whether the parameter may be null.
    if (it->is_null()) continue;
    if (!it->is_string()) return std::unexpected(bad_params(fmt::format("{}/{} is not a name", path_prefix, key)));
    if (auto reason = decl->second.check_real(it->get_ref<const std::string&>(), platform == Platform::Windows))
      return std::unexpected(bad_params(fmt::format("{}/{} {}", path_prefix, key, *reason)));
    // The schema sees the token form the service sends, with one representative token.
    *it = fmt::format("{}_1", decl->second.prefix());
  }
  return {};
}

std::expected<const CatalogFunction*, CallError> check_call(const catalog::Catalog& catalog, Platform platform,
                                                            ParamChecker& checker, const Call& call) {
  auto function = find_callable(catalog.functions, platform, call.function_id);
  if (!function) return function;
  // Declarations are read before the parameters are looked at, so a catalog entry with an unknown
  // kind fails even when the call leaves that parameter out.
  auto decls = alias_kinds((*function)->aliases, "");
  if (!decls) return std::unexpected(decls.error());
  if (auto v = checker.validate(catalog.version, **function, call.params); !v) return std::unexpected(bad_params(v.error()));
  if (call.params.is_object()) {
    for (auto it = call.params.begin(); it != call.params.end(); ++it) {
      // Stays empty for an undeclared parameter. With ssid declared as wifi, WIFI_2 passes at
      // /ssid, PRINTER_1 fails there, and WIFI_2 fails at /note.
      std::optional<AliasKind> expected;
      for (const auto& [name, kind] : *decls)
        if (name == it.key()) expected = kind;
      if (auto r = check_alias_tokens(*it, fmt::format("/{}", it.key()), expected); !r) return std::unexpected(r.error());
    }
  }
  return function;
}

std::expected<void, CallError> check_restored_params(std::string_view version, Platform platform,
                                                     const CatalogFunction& function, ParamChecker& checker,
                                                     const json& params) {
  auto decls = alias_kinds(function.aliases, "");
  if (!decls) return std::unexpected(decls.error());
  json copy = params;
  if (auto r = check_real_values(copy, *decls, "", platform); !r) return r;
  if (auto v = checker.validate(version, function, copy); !v) return std::unexpected(bad_params(v.error()));
  return {};
}

std::expected<PreparedCall, CallError> prepare_call(const catalog::Catalog& catalog, Platform platform,
                                                    ParamChecker& checker, const Call& call, AliasMap& aliases) {
  auto checked = check_call(catalog, platform, checker, call);
  if (!checked) return std::unexpected(checked.error());
  // `call` keeps its tokens; only this copy receives real values. The function pointer stays null
  // until the last check has passed.
  PreparedCall prepared{call.call_id, call.function_id, call.problem_id, call.params, nullptr};
  auto decls = alias_kinds((*checked)->aliases, "");
  if (!decls) return std::unexpected(decls.error());
  if (prepared.params.is_object()) {
    // Only top-level members are restored, which matches `check_call`: it lets a token stand
    // nowhere deeper.
    for (const auto& [name, kind] : *decls) {
      auto it = prepared.params.find(name);
      // An absent parameter is no error here; whether it is required was settled by the schema in
      // `check_call`.
      if (it == prepared.params.end()) continue;
      if (auto r = restore_alias(*it, kind, fmt::format("/{}", name), aliases); !r) return std::unexpected(r.error());
    }
  }
  auto function = find_callable(catalog.functions, platform, prepared.function_id);
  if (!function) return std::unexpected(function.error());
  if (auto r = check_restored_params(catalog.version, platform, **function, checker, prepared.params); !r)
    return std::unexpected(r.error());
  prepared.function = *function;
  return prepared;
}

}  // namespace tovelo_common::runtime
