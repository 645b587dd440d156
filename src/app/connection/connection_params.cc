/*
 * Turns loosely typed JSON connection parameters into plain values and tidies two kinds of text.
 * The readers share one pattern: look the key up, test the stored type and only then extract,
 * because asking nlohmann::json for the wrong type throws. No function here keeps state, so they
 * can be called in any order.
 */
#include "app/connection/connection_params.h"

#include <cmath>

#include "base/ip.h"
#include "base/log.h"
#include "transport/host_port.h"

namespace fernway::app {

std::string textParam(const nlohmann::json& params, const char* key) {
    const auto it = params.find(key);
    return it != params.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool boolParam(const nlohmann::json& params, const char* key) {
    const auto it = params.find(key);
    return it != params.end() && it->is_boolean() && it->get<bool>();
}

long long getIntOrDefault(const nlohmann::json& params, const char* key, long long fallback) {
    const bool isMTU = std::string_view(key) == "vod_mtu";
    const auto it = params.find(key);
    if (it == params.end() || !it->is_number()) {
        if (isMTU) base::logf("[Config] MTU not found in config, using default {}", fallback);
        return fallback;
    }
    long long value = 0;
    // A float is bounded before the cast, since casting one outside the range of long long is
    // undefined: 1400.9 gives 1400, while 1e300 gives 0, which for the MTU then fails the range
    // check and yields the fallback.
    if (it->is_number_float()) {
        const double d = std::trunc(it->get<double>());
        value = std::isfinite(d) && std::fabs(d) < 9.2e18 ? static_cast<long long>(d) : 0;
    } else if (it->is_number_unsigned()) {
        // Clamped before the cast, so that a huge unsigned value stays positive.
        value = static_cast<long long>(std::min<std::uint64_t>(it->get<std::uint64_t>(), INT64_MAX));
    } else {
        value = it->get<long long>();
    }
    if (isMTU && (value < 1 || value > 1500)) {
        base::logf("[Config] Invalid MTU value {} from server, using default {}", value, fallback);
        return fallback;
    }
    return value;
}

std::string repairDoublePort(const std::string& address) {
    // Addresses that already parse leave first, so the colon search below sees only text that
    // neither parser accepts.
    if (transport::SplitHostPort(address) || base::parseIP(address)) return address;
    const auto last = address.rfind(':');
    if (address.starts_with('[')) {
        // "[v6]:443:443": the literal in its brackets and the last port.
        const auto closing = address.find(']');
        if (closing == std::string::npos || closing + 1 >= last || address[closing + 1] != ':') return address;
        return address.substr(0, closing + 1) + address.substr(last);
    }
    const auto first = address.find(':');
    if (first == std::string::npos || first == last) return address;
    return address.substr(0, first) + address.substr(last);
}

std::string abbreviated(const std::string& text, std::size_t n) {
    return (text.size() > n ? text.substr(0, n) : text) + "...";
}

}  // namespace fernway::app
