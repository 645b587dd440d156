// Times as the page and "servers.json" show them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace fernway::base {

using TimePoint = std::chrono::system_clock::time_point;

// RFC 3339 in the local time zone: "2025-03-01T14:05:09+03:00". `fraction` adds the
// nanoseconds without trailing zeros ("...09.5+03:00"). A zero offset is written "+00:00".
std::string formatLocalTime(TimePoint time, bool fraction);

// Reads any RFC 3339 time with an optional fraction and "Z" or a numeric offset. Fails for
// other texts and for times the clock cannot hold (about 1678 to 2262).
base::Result<TimePoint> parseRFC3339(std::string_view text);

}  // namespace fernway::base
