// Reading small files (configurations, settings) with a size bound.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"

namespace fernway::base {

// The whole file; fails with "failed to read <path>: <reason>" or when it exceeds maxSize.
Result<std::string> readFile(const std::string& path, std::size_t maxSize = 1 << 20);

}  // namespace fernway::base
