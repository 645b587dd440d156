// The rules every session starts with, for the page to show read-only beside the user's own.
#pragma once

#include <nlohmann/json.hpp>

namespace fernway::app {

// Each rule of the local list and of the built-in table, with "source" "local" or "builtin".
nlohmann::json GetBuiltInRoutingRules();

}  // namespace fernway::app
