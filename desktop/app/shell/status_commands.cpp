// The bodies of the status commands of this family: the app's identity and state, and opening a
// web address.
#include "app/core/app_core/core.hpp"
#include "app/core/links/links.hpp"
#include "app/shell/commands.hpp"
#include "app/version.hpp"
#include "common/json/writer.hpp"

namespace shell::commands {

namespace {

#ifdef __APPLE__
constexpr std::string_view platform_word = "macos";
#else
constexpr std::string_view platform_word = "linux";
#endif

Answer app_info(const Args& a) {
  std::string out;
  tovelo_common::json::ObjectWriter w(out);
  w.field("name", "Tovelo");
  w.field("version", tovelo_desktop::app_version);
  w.field("platform", platform_word);
  // The catalog state is JSON text already, so it goes in unquoted.
  w.raw_field("catalog", a.core->catalog_state().to_json());
  // Writes its fields into the same open object, so it must come before w.end.
  core::session::serialize_connection(w, a.client->snapshot().connection);
  w.end();
  return out;
}

Answer open_url(const Args& a) {
  const std::string& url = a.text(0);
  // Checked first, so an address that safe_url refuses never reaches the opener. Errors pass
  // through json_text because an answer is JSON text either way.
  if (!core::links::safe_url(url)) return std::unexpected(json_text("only https addresses can be opened"));
  if (auto opened = core::links::open(url); !opened) return std::unexpected(json_text(opened.error()));
  // Success has no value to give, so the answer is the JSON text null.
  return std::string("null");
}

}  // namespace

Bodies status_bodies() {
  return {
      {"app_info", [](const Args& a, Shell&) { return app_info(a); }},
      {"open_url", [](const Args& a, Shell&) { return open_url(a); }},
  };
}

}  // namespace shell::commands
