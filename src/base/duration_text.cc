/*
 * Formats a duration by picking the unit from its magnitude, then letting takeFraction split off
 * the digits below that unit. The sign is set aside first, so the rest works on an unsigned
 * number.
 */
#include "base/duration_text.h"

#include <fmt/format.h>

namespace fernway::base {

std::string takeFraction(std::uint64_t& value, int precision) {
    std::string digits;
    for (int i = 0; i < precision; ++i) {
        const auto digit = static_cast<char>('0' + value % 10);
        // Zeros are skipped until a non-zero digit has been kept, which trims only trailing ones:
        // 1050 with precision 3 gives ".05" and leaves 1.
        if (digit != '0' || !digits.empty()) digits.insert(digits.begin(), digit);
        value /= 10;
    }
    return digits.empty() ? digits : "." + digits;
}

std::string formatDuration(std::chrono::nanoseconds duration) {
    // Through unsigned arithmetic so that the most negative duration has a magnitude too.
    std::uint64_t magnitude = static_cast<std::uint64_t>(duration.count());
    if (duration.count() < 0) magnitude = ~magnitude + 1;
    const std::string sign = duration.count() < 0 ? "-" : "";

    if (magnitude == 0) return "0s";
    if (magnitude < 1'000) return fmt::format("{}{}ns", sign, magnitude);
    if (magnitude < 1'000'000) {
        // Needs its own statement before the format call, because it also reduces `magnitude`:
        // 1500 becomes ".5" and 1.
        const std::string fraction = takeFraction(magnitude, 3);
        return fmt::format("{}{}{}\u00b5s", sign, magnitude, fraction);
    }
    if (magnitude < 1'000'000'000) {
        const std::string fraction = takeFraction(magnitude, 6);
        return fmt::format("{}{}{}ms", sign, magnitude, fraction);
    }
    const std::string fraction = takeFraction(magnitude, 9);
    // `magnitude` now holds whole seconds: 3723 splits into 1 h, 2 min and 3 s.
    const std::uint64_t secs = magnitude % 60, minutes = magnitude / 60 % 60, hours = magnitude / 3600;
    if (hours > 0) return fmt::format("{}{}h{}m{}{}s", sign, hours, minutes, secs, fraction);
    if (minutes > 0) return fmt::format("{}{}m{}{}s", sign, minutes, secs, fraction);
    return fmt::format("{}{}{}s", sign, secs, fraction);
}

}  // namespace fernway::base
