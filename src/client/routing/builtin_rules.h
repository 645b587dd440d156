// The rules every engine starts with: the local names and ranges that never leave the machine's
// network, and the built-in table of well-known destinations.
#pragma once

#include <vector>

#include "client/routing/routing_rule.h"

namespace fernway::client {

// The thirteen "local-" rules the stored list starts with: six local names, seven local ranges.
std::vector<RoutingRule> localRules();

// A fresh copy of the 41-row built-in table.
std::vector<RoutingRule> GetDefaultRules();

}  // namespace fernway::client
