// The streaming, music, gaming and conferencing services whose traffic is never padded or
// delayed: timing changes hurt them most and hide little.
#pragma once

#include <string_view>

namespace fernway::client {

// True when the address contains, in any letter case, one of the listed services' domains.
bool shouldSkipObfuscationForAddr(std::string_view address);

}  // namespace fernway::client
