// Duration texts such as "300ms", "45s", "1h30m" or "-1.5h".
#pragma once

#include <chrono>
#include <string_view>

#include "base/error.h"

namespace fernway::config {

// A sequence of decimal numbers, each with an optional fraction and a unit ("ns", "us", "µs",
// "ms", "s", "m", "h"), with an optional leading sign; "0" needs no unit. Errors read like
// `time: invalid duration "10 minutes"`.
base::Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

}  // namespace fernway::config
