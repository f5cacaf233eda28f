#pragma once

namespace tovelo_desktop {
// The app's version, as the service and the User-Agent see it.
extern const char* const app_version;
}  // namespace tovelo_desktop
