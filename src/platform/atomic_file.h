// Settings files are replaced whole, so a crash leaves either the old file or the new one.
// A file that must keep its inode (one bind-mounted into a container or a namespace cannot be
// renamed over) is rewritten in place instead.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>
#include <sys/types.h>

#include "base/error.h"

namespace fernway::platform {

// Makes the missing directories of `directory` with permissions 0700; existing ones keep theirs.
base::Status makePrivateDirectories(const std::filesystem::path& directory);

// Writes `text` to a temporary file beside `path`, flushes it to disk and renames it over `path`.
// Missing parent directories are made with permissions 0700. The file gets `mode`, but never more
// for group and others than the file it replaces had: a file the user made private stays private.
base::Status writeFileAtomically(const std::filesystem::path& path, std::string_view text, mode_t mode = 0600);

// Writes a new file at `path` unless one is there: it appears complete or not at all, and of two
// writers at once exactly one makes it. False when a file was there already, which is left as it is.
base::Result<bool> createFileAtomically(const std::filesystem::path& path, std::string_view text, mode_t mode = 0600);

// Truncates the existing regular file at `path` (never a link) and writes `text` into it, then gives
// it `mode` and flushes it to disk.
base::Status overwriteFile(const std::filesystem::path& path, std::string_view text, mode_t mode);

// Removes from `directory` the temporary files that the writes above leave when the process dies
// before renaming them: regular files of this user, named as those writes name them, unchanged
// for at least `age` (a younger one may belong to a write in progress). Returns how many went.
std::size_t removeStaleTemporaries(const std::filesystem::path& directory, std::chrono::seconds age);

}  // namespace fernway::platform
