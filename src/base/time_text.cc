/*
 * Writes and reads RFC 3339 times. Formatting splits a time into whole seconds and nanoseconds and
 * renders the seconds in the local zone. Parsing checks the fixed-position fields first, then
 * walks over the optional fraction and the required offset, and only then combines them into
 * seconds since the epoch.
 */
#include "base/time_text.h"

#include <ctime>

#include <fmt/format.h>

#include "base/duration_text.h"

namespace fernway::base {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// Reads exactly `width` decimal digits at `pos`.
std::optional<int> digitsAt(std::string_view text, std::size_t pos, std::size_t width) {
    if (pos + width > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = pos; i < pos + width; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool charAt(std::string_view text, std::size_t pos, char expected) {
    return pos < text.size() && text[pos] == expected;
}

}  // namespace

std::string formatLocalTime(TimePoint time, bool fraction) {
    // Rounding down rather than towards zero keeps the remainder non-negative before 1970: -0.25 s
    // becomes second -1 plus 750,000,000 ns.
    const auto whole = std::chrono::floor<seconds>(time);
    auto nanos = static_cast<std::uint64_t>(std::chrono::duration_cast<nanoseconds>(time - whole).count());
    const std::time_t t = std::chrono::system_clock::to_time_t(whole);
    std::tm local{};
    localtime_r(&t, &local);

    const long offsetMinutes = local.tm_gmtoff / 60;
    // The sign is printed on its own, so the division works on the absolute value: -210 minutes
    // gives "-03:30".
    const long offsetAbs = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                       local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                       fraction ? base::takeFraction(nanos, 9) : "", offsetMinutes < 0 ? '-' : '+', offsetAbs / 60,
                       offsetAbs % 60);
}

base::Result<TimePoint> parseRFC3339(std::string_view text) {
    const auto bad = [&] { return base::errorf("cannot parse {} as an RFC 3339 time", text); };
    constexpr std::size_t kMaxLength = 64;
    if (text.size() > kMaxLength) return bad();

    // Short text needs no length check first, as digitsAt() and charAt() fail past the end.
    const auto year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2), day = digitsAt(text, 8, 2);
    const auto hour = digitsAt(text, 11, 2), minute = digitsAt(text, 14, 2), second = digitsAt(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second || !charAt(text, 4, '-') || !charAt(text, 7, '-') ||
        !charAt(text, 10, 'T') || !charAt(text, 13, ':') || !charAt(text, 16, ':') || *hour > 23 || *minute > 59 ||
        *second > 59)
        return bad();
    const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    // Catches what the digit checks let through, such as month 13 or 2025-02-29.
    if (!date.ok()) return bad();

    std::size_t pos = 19;
    std::int64_t nanos = 0;
    if (charAt(text, pos, '.')) {
        const std::size_t first = ++pos;
        for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos)
            if (pos - first < 9) nanos = nanos * 10 + (text[pos] - '0');  // digits beyond nanoseconds are dropped
        if (pos == first) return bad();
        // Scales a short fraction up to nanoseconds: ".5" reads as 5 and is multiplied by ten
        // eight times, giving 500,000,000.
        for (std::size_t scale = pos - first; scale < 9; ++scale) nanos *= 10;
    }

    std::int64_t offsetSeconds = 0;
    if (charAt(text, pos, 'Z')) {
        ++pos;
    } else if (charAt(text, pos, '+') || charAt(text, pos, '-')) {
        const auto offsetHours = digitsAt(text, pos + 1, 2), offsetMinutes = digitsAt(text, pos + 4, 2);
        if (!offsetHours || !offsetMinutes || !charAt(text, pos + 3, ':') || *offsetHours > 23 || *offsetMinutes > 59)
            return bad();
        offsetSeconds = (*offsetHours * 3600 + *offsetMinutes * 60) * (text[pos] == '-' ? -1 : 1);
        // Sign, two digits, colon and two digits make six characters.
        pos += 6;
    } else {
        return bad();
    }
    if (pos != text.size()) return bad();

    // Subtracting the offset turns local time into UTC: 14:05:09+03:00 has an offset of 10,800 s
    // and becomes 11:05:09. The day count is widened to 64 bits before it is multiplied.
    const std::int64_t epochSeconds = std::int64_t{std::chrono::sys_days(date).time_since_epoch().count()} * 86400 +
                                      *hour * 3600 + *minute * 60 + *second - offsetSeconds;
    // The limit is tested in seconds because the nanosecond count itself could overflow. Taking
    // one second off leaves room for the fraction added below.
    constexpr std::int64_t kLimit = std::chrono::nanoseconds::max().count() / 1'000'000'000 - 1;
    if (epochSeconds < -kLimit || epochSeconds > kLimit)
        return base::errorf("time {} is outside the range this clock can hold", text);
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(seconds(epochSeconds) + nanoseconds(nanos)));
}

}  // namespace fernway::base
