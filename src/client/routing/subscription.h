// A rule subscription: bookkept with its refresh interval; its rules take no part in matching.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "client/routing/routing_rule.h"

namespace fernway::client {

struct SubscriptionList {
    std::string ID;
    std::string Name;
    std::string URL;
    std::chrono::system_clock::time_point LastUpdate;
    std::chrono::nanoseconds UpdateInterval{0};
    std::vector<RoutingRule> Rules;
};

}  // namespace fernway::client
