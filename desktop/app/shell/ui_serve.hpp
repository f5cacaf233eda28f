#pragma once
// The answer of the custom scheme. The web UI's own files are served by the UI-package module;
// until it is in the tree every path answers "not found". Every answer carries the policy.

#include "app/shell/shell.hpp"

namespace shell::ui_serve {

// Status 404, "not found" as text/plain, with cache-control and content-security-policy.
SchemeResponse not_found();
// The stand-in of the scheme's server: `not_found` for every request.
SchemeResponse handle(const SchemeRequest& request);
// The headers every answer carries, with the given content type.
std::vector<std::pair<std::string, std::string>> headers(std::string content_type);

}  // namespace shell::ui_serve
