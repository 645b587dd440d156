// Lists fetched from the network by the page: a GFWList text, geosite domains and geoip ranges.
// Whatever the bytes, every rule the list gives is a well-formed "gfwlist-" domain rule, and the
// engine loads the list and decides on its names without an empty decision.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "client/routing/gfwlist.h"
#include "client/routing/routing_engine.h"

namespace {

using fernway::client::RoutingEngine;

std::vector<std::string> linesOf(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (fernway::base::setLogSink([](std::string_view) {}), true);
    (void)quiet;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto rules = fernway::client::parseGFWList(text);
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const auto& rule = rules[i];
        if (rule.ID != "gfwlist-" + std::to_string(i) || rule.Type != "domain" || rule.Match.empty() ||
            (rule.Action != "proxy" && rule.Action != "direct") || rule.Priority != 50)
            std::abort();
    }

    RoutingEngine engine(256);
    if (!engine.LoadGFWList(text).ok()) std::abort();
    const auto lines = linesOf(text);
    engine.LoadGeoSite("fuzz", lines, "direct");
    engine.LoadGeoIP("fuzz", lines, "block");
    for (const auto& line : lines)
        if (engine.Resolve(line, fernway::base::parseIP(line)).empty()) std::abort();
    return 0;
}
