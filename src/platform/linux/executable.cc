/*
 * Resolves the running program's own path through the link /proc/self/exe, passing a read error
 * on.
 */
#include "platform/executable.h"

namespace fernway::platform {

base::Result<std::filesystem::path> executablePath() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return base::Error(ec.message(), ec);
    return path;
}

}  // namespace fernway::platform
