#include "app/shell/assets.hpp"

namespace shell::assets {

// No web UI is built into this build yet.
std::optional<Asset> resolve(std::string_view) { return std::nullopt; }

}  // namespace shell::assets
