/*
 * Shortens a byte count by dividing it by 1024 until it fits a unit.
 */
#include "client/format_bytes.h"

#include <fmt/format.h>

namespace fernway::client {

std::string formatBytes(std::int64_t n) {
    if (n < 1024) return fmt::format("{} B", n);
    static constexpr char kUnits[] = "KMGTPE";
    double value = static_cast<double>(n);
    std::size_t divisions = 0;
    while (value >= 1024 && divisions < 6) {
        value /= 1024;
        ++divisions;
    }
    // 1536 is divided once to 1.5, so index 0 gives "1.5 KB".
    return fmt::format("{:.1f} {}B", value, kUnits[divisions - 1]);
}

}  // namespace fernway::client
