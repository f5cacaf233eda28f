/*
 * Supplies this_system() with one LinuxSources, built over system_tools() on first use.
 */
#include "app/core/redact/facts.hpp"

namespace core::redact {

FactSources& this_system() {
  static LinuxSources sources(system_tools());
  return sources;
}

}  // namespace core::redact
