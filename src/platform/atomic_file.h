// Settings files are replaced whole, so a crash leaves either the old file or the new one.
// A file that must keep its inode (one bind-mounted into a container or a namespace cannot be
// renamed over) is rewritten in place instead.
#pragma once

#include <filesystem>
#include <string_view>
#include <sys/types.h>

#include "base/error.h"

namespace fernway::platform {

// Writes `text` to a temporary file beside `path`, flushes it to disk and renames it over `path`.
// Missing parent directories are made with permissions 0755; the file gets `mode`.
base::Status writeFileAtomically(const std::filesystem::path& path, std::string_view text, mode_t mode = 0644);

// Truncates the existing regular file at `path` (never a link) and writes `text` into it, then gives
// it `mode` and flushes it to disk.
base::Status overwriteFile(const std::filesystem::path& path, std::string_view text, mode_t mode);

}  // namespace fernway::platform
