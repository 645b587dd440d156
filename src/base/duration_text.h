// Durations as Fernway's logs and the page show them, in the compact form "1h2m3.5s".
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace fernway::base {

// "1h2m3.5s", "4m0s", "12.000345s"; under a second in ms, µs or ns ("1.5ms", "2µs"); "0s".
// Leading zero units are left out and trailing fractional zeros removed.
std::string formatDuration(std::chrono::nanoseconds duration);

// The lowest `precision` decimal digits of `value` as a fraction: "." and the digits without
// trailing zeros, or nothing when they are all zero. `value` keeps the digits above them.
std::string takeFraction(std::uint64_t& value, int precision);

}  // namespace fernway::base
