#include "app/core/control/permissions.hpp"

#include "common/json/writer.hpp"

namespace core::control {

void Permissions::serialize(std::string& out, bool screen, bool accessibility) {
  tovelo_common::json::ObjectWriter w(out);
  w.field("screen", screen);
  w.field("accessibility", accessibility);
  w.end();
}

Permissions Permissions::read(tovelo_common::json::Reader& r) {
  Permissions p;
  r.begin_object("struct Permissions");
  tovelo_common::json::ObjectFields fields(r, {"screen", "accessibility"});
  while (auto key = r.next_key()) {
    if (!fields.take(*key)) {
      r.skip_value();
    } else if (*key == "screen") {
      p.screen = r.read_bool();
    } else {
      p.accessibility = r.read_bool();
    }
  }
  fields.require({"screen", "accessibility"});
  return p;
}

}  // namespace core::control
