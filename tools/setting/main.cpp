// tovelo-setting: stores one text setting in the app's database, the way the app stores it
// (the database is created and migrated when it is not there yet). Development runs use it to
// point the app at a service: tovelo-setting [--data DIR] server_url http://127.0.0.1:8080

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/app_core/core.hpp"
#include "app/core/settings/settings.hpp"

int main(int argc, char** argv) {
  std::optional<std::filesystem::path> data;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--data" && i + 1 < argc) {
      data = argv[++i];
    } else {
      rest.emplace_back(a);
    }
  }
  if (rest.size() != 2) {
    std::fprintf(stderr, "usage: tovelo-setting [--data DIR] KEY TEXT\n");
    return 2;
  }
  if (!data) data = core::data_dir();
  if (!data) {
    std::fprintf(stderr, "no data folder: neither XDG_DATA_HOME nor HOME is set\n");
    return 1;
  }
  auto opened = core::Core::open(*data / core::database_file);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().text().c_str());
    return 1;
  }
  if (auto stored = core::settings::set_text((*opened)->db(), rest[0], rest[1]); !stored) {
    std::fprintf(stderr, "%s\n", stored.error().text().c_str());
    return 1;
  }
  return 0;
}
