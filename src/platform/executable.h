// Where the running program's own executable is, for files installed beside it.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace fernway::platform {

base::Result<std::filesystem::path> executablePath();

}  // namespace fernway::platform
