#include "app/shell/ui_serve.hpp"

#include "app/shell/app_config.hpp"

namespace shell::ui_serve {

std::vector<std::pair<std::string, std::string>> headers(std::string content_type) {
  return {{"content-type", std::move(content_type)},
          {"cache-control", "no-cache"},
          {"content-security-policy", std::string(content_security_policy)}};
}

SchemeResponse not_found() { return SchemeResponse{404, headers("text/plain"), "not found"}; }

SchemeResponse handle(const SchemeRequest&) { return not_found(); }

}  // namespace shell::ui_serve
