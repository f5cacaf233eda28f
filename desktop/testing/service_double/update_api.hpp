#pragma once
// The service's download routes in the double: the web UI feed and package files, the catalog
// offer and files, the app's release record and archive. Tests put bodies at paths and add
// faults to single paths; a feed or release route with nothing put answers 204.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "testing/service_double/http_server.hpp"

namespace tovelo_testing {

class UpdateApi {
 public:
  struct Fault {
    // Answer this status instead of the body (0: no).
    unsigned status = 0;
    // Leave off the body's last byte.
    bool truncate = false;
    // Append this many bytes.
    std::size_t extra_bytes = 0;
    // Change the body's first byte.
    bool flip = false;
    // Answer 302 with this Location.
    std::string redirect = {};
  };

  static constexpr const char* UI_FEED = "/api/ui/latest";
  static constexpr const char* CATALOG_OFFER = "/api/catalog";
  static constexpr const char* RELEASES_PREFIX = "/api/updates/";

  void put(const std::string& path, std::string body, std::string content_type = "application/octet-stream");
  void put_json(const std::string& path, const nlohmann::json& body);
  void remove(const std::string& path);
  void fault(const std::string& path, Fault f);
  void clear_faults();

  // The answer for a path of these routes, or nothing for other paths.
  std::optional<HttpReply> handle(const HttpRequest& request);

 private:
  struct Body {
    std::string bytes;
    std::string content_type;
  };
  std::mutex mu_;
  std::map<std::string, Body> bodies_;
  std::map<std::string, Fault> faults_;
};

}  // namespace tovelo_testing
