// Settings files are replaced whole, so a crash leaves either the old file or the new one.
#pragma once

#include <filesystem>
#include <string_view>
#include <sys/types.h>

#include "base/error.h"

namespace fernway::platform {

// Writes `text` to a temporary file beside `path`, flushes it to disk and renames it over `path`.
// Missing parent directories are made with permissions 0755; the file gets `mode`.
base::Status writeFileAtomically(const std::filesystem::path& path, std::string_view text, mode_t mode = 0644);

}  // namespace fernway::platform
