// Rules from a rules file or the page: whatever the bytes, parsing either fails cleanly or gives
// rules the engine can load and match against, with decisions that never come back empty in the
// fixed modes.
#include <cstdlib>
#include <string_view>

#include "base/log.h"
#include "client/routing/routing_engine.h"

namespace {

using fernway::client::RoutingEngine;

RoutingEngine& engine() {
    static RoutingEngine* shared = [] {
        fernway::base::setLogSink([](std::string_view) {});
        return new RoutingEngine(1024);
    }();
    return *shared;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto rules = fernway::client::parseRoutingRules(text);
    if (!rules.ok()) return 0;

    RoutingEngine& routing = engine();
    routing.LoadRules(*rules);
    for (const auto& rule : *rules) {
        (void)routing.Resolve(rule.Match, std::nullopt);
        (void)routing.Resolve("www." + rule.Match, fernway::base::parseIP(rule.Match));
        (void)routing.ShouldRouteThroughVPN(rule.Match, 443, "tcp");
    }
    if (!rules->empty()) {
        routing.AddRule(rules->front());
        routing.RemoveRule(rules->front().ID);
    }
    if (!routing.SetMode("direct").ok() || routing.Resolve("fuzz.example", std::nullopt) != "direct") std::abort();
    if (!routing.SetMode("smart").ok()) std::abort();
    return 0;
}
