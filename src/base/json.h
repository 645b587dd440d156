// JSON text written the way the rest of our world (the back end, the servers) writes it:
// "<", ">" and "&" escaped as \u003c, \u003e and \u0026, invalid UTF-8 replaced, keys in the
// order they were set.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace fernway::base {

using OrderedJson = nlohmann::ordered_json;

// Compact when indent is negative, else pretty-printed with that many spaces.
std::string marshalJson(const OrderedJson& value, int indent = -1);

}  // namespace fernway::base
