#pragma once
// Binds the built-in functions to their catalog ids in the function runtime.

#include "app/core/runtime/runtime.hpp"

namespace functions {

// Registers every built-in function, in the table's order; registering again replaces the
// earlier entries. Call once at start-up, before the runtime is shared.
void register_all(core::runtime::Runtime& runtime);

}  // namespace functions
