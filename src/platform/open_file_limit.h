// How many descriptors the process may hold. A desktop session starts programs with a soft limit
// of 1024, and each tunnelled connection takes several (the local socket, the server's, the
// relay's), so a few hundred connections would run out while the hard limit allows far more.
#pragma once

#include <cstdint>

#include "base/error.h"

namespace fernway::platform {

struct OpenFileLimit {
    std::uint64_t soft = 0;
    std::uint64_t hard = 0;
};

// Raises the soft limit to the hard one; the limits in force afterwards.
base::Result<OpenFileLimit> raiseOpenFileLimit();

}  // namespace fernway::platform
