#include "vod/traffic_stats.h"

#include <charconv>

namespace fernway::vod {
namespace {

std::uint64_t decimal(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() ? value : 0;
}

}  // namespace

TrafficTotals sumTrafficTotals(std::string_view getText) {
    TrafficTotals totals;
    while (!getText.empty()) {
        const auto end = getText.find('\n');
        const std::string_view line = getText.substr(0, end);
        getText = end == std::string_view::npos ? std::string_view{} : getText.substr(end + 1);
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, equals);
        if (key == "rx_bytes") totals.received += decimal(line.substr(equals + 1));
        if (key == "tx_bytes") totals.sent += decimal(line.substr(equals + 1));
    }
    return totals;
}

std::optional<TrafficDelta> TrafficDeltas::update(const TrafficTotals& totals) {
    const TrafficDelta delta{totals.sent > prevTx ? totals.sent - prevTx : 0,
                             totals.received > prevRx ? totals.received - prevRx : 0};
    if (totals.received != 0) prevRx = totals.received;
    if (totals.sent != 0) prevTx = totals.sent;
    if (delta.sent == 0 && delta.received == 0) return std::nullopt;
    return delta;
}

}  // namespace fernway::vod
