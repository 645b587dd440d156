/*
 * Parses a duration by consuming a view from the front: a sign, then number, fraction and unit,
 * repeated until nothing is left. The helpers advance the same view through a reference, so the
 * parser learns whether digits were present by comparing sizes before and after. Magnitudes are
 * summed as unsigned numbers and the sign is applied last, which lets the most negative value
 * through.
 */
#include "config/duration.h"

#include <cstdint>
#include <string>

#include "base/text.h"

namespace fernway::config {
namespace {

constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // magnitude of the most negative duration

struct Unit {
    std::string_view name;
    std::uint64_t nanoseconds;
};
// Names are compared whole, so "m" cannot shadow "ms" and the order is free; the two micro
// spellings look alike but differ in bytes.
constexpr Unit kUnits[] = {
    {"ns", 1},
    {"us", 1'000},
    {"\u00b5s", 1'000},  // micro sign
    {"\u03bcs", 1'000},  // Greek mu
    {"ms", 1'000'000},
    {"s", 1'000'000'000},
    {"m", 60'000'000'000},
    {"h", 3'600'000'000'000},
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

base::Error invalid(std::string_view original) {
    return base::errorf("time: invalid duration {}", base::quoted(original));
}

// Reads the leading digits; false when the number does not fit.
bool leadingInt(std::string_view& s, std::uint64_t& value) {
    // No digits at all gives 0 and true, which ".5s" relies on; on false the view has not moved.
    std::size_t i = 0;
    value = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
        // kLimit / 10 is 922337203685477580; ten times that plus 9 still fits 64 bits, so the test
        // after the step sees an unwrapped number.
        if (value > kLimit / 10) return false;
        value = value * 10 + static_cast<std::uint64_t>(s[i] - '0');
        if (value > kLimit) return false;
    }
    s.remove_prefix(i);
    return true;
}

// Reads the digits after a decimal point as value / scale; digits past what fits are dropped.
void leadingFraction(std::string_view& s, std::uint64_t& value, double& scale) {
    std::size_t i = 0;
    bool overflow = false;
    value = 0;
    scale = 1;
    for (; i < s.size() && isDigit(s[i]); ++i) {
        // Surplus digits must still be consumed, or no unit would be found behind them.
        if (overflow) continue;
        if (value > (kLimit - 1) / 10) {
            overflow = true;
            continue;
        }
        std::uint64_t next = value * 10 + static_cast<std::uint64_t>(s[i] - '0');
        if (next > kLimit) {
            overflow = true;
            continue;
        }
        // Value and scale move together: "25" gives 25 and 100.
        value = next;
        scale *= 10;
    }
    s.remove_prefix(i);
}

}  // namespace

base::Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
    const std::string_view original = text;
    std::string_view s = text;
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // Tested after the sign, so "-0" passes too, while "00" goes on and fails for lack of a unit.
    if (s == "0") return std::chrono::nanoseconds(0);
    if (s.empty()) return invalid(original);

    std::uint64_t total = 0;
    while (!s.empty()) {
        if (!(s[0] == '.' || isDigit(s[0]))) return invalid(original);

        const std::size_t before = s.size();
        std::uint64_t whole = 0;
        if (!leadingInt(s, whole)) return invalid(original);
        const bool hasWhole = before != s.size();

        std::uint64_t fraction = 0;
        double scale = 1;
        bool hasFraction = false;
        if (!s.empty() && s[0] == '.') {
            s.remove_prefix(1);
            const std::size_t afterPoint = s.size();
            leadingFraction(s, fraction, scale);
            hasFraction = afterPoint != s.size();
        }
        // "1.s" and ".5s" pass, ".s" does not.
        if (!hasWhole && !hasFraction) return invalid(original);

        // A unit runs to the next digit or point, so "1h 30m" fails on the unit "h ".
        std::size_t unitLength = 0;
        while (unitLength < s.size() && s[unitLength] != '.' && !isDigit(s[unitLength])) ++unitLength;
        if (unitLength == 0) return base::errorf("time: missing unit in duration {}", base::quoted(original));
        const std::string_view unitName = s.substr(0, unitLength);
        s.remove_prefix(unitLength);

        const Unit* unit = nullptr;
        for (const Unit& candidate : kUnits)
            if (candidate.name == unitName) unit = &candidate;
        if (unit == nullptr)
            return base::errorf("time: unknown unit {} in duration {}", base::quoted(unitName), base::quoted(original));

        // Dividing first keeps the product from wrapping: for hours the bound is 2562047.
        if (whole > kLimit / unit->nanoseconds) return invalid(original);
        std::uint64_t value = whole * unit->nanoseconds;
        // "1.5h" adds 5 * (3.6e12 / 10) = 1.8e12 here; parts of a nanosecond are cut off, so
        // "1.5ns" is 1.
        if (fraction > 0) {
            value += static_cast<std::uint64_t>(static_cast<double>(fraction) *
                                                (static_cast<double>(unit->nanoseconds) / scale));
            if (value > kLimit) return invalid(original);
        }
        total += value;
        if (total > kLimit) return invalid(original);
    }
    // Negating while unsigned handles 2^63, which has no positive int64 counterpart.
    if (negative) return std::chrono::nanoseconds(static_cast<std::int64_t>(0 - total));
    if (total > kLimit - 1) return invalid(original);
    return std::chrono::nanoseconds(static_cast<std::int64_t>(total));
}

}  // namespace fernway::config
