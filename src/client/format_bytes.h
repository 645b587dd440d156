// Byte counts as the logs and the connection log show them.
#pragma once

#include <cstdint>
#include <string>

namespace fernway::client {

// "%d B" below 1024, else one decimal and the unit: "1.5 KB", "1.0 MB", up to "EB".
std::string formatBytes(std::int64_t n);

}  // namespace fernway::client
