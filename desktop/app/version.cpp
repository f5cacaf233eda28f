/*
 * Defines the version string; the included header's extern gives this const external linkage.
 */
#include "app/version.hpp"

namespace tovelo_desktop {
const char* const app_version = "0.4.4";
}
