// On a Mac the cleanup's folders are those of the user's Library, Downloads and Trash.
#include "app/functions/cleanup/cleanup.hpp"

namespace functions::cleanup {

Layout this_layout(const std::filesystem::path& home) { return mac_layout(home); }

}  // namespace functions::cleanup
