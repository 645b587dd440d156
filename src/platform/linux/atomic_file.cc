#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace fernway::platform {
namespace {

base::Error systemError(std::string_view what, const std::filesystem::path& path) {
    return base::errorf("{} {}: {}", what, path.string(), std::strerror(errno));
}

// Makes the missing directories of `directory` with permissions 0755; existing ones stay as they are.
base::Status makeDirectories(const std::filesystem::path& directory) {
    std::filesystem::path partial;
    for (const auto& part : directory) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return systemError("failed to create", partial);
    }
    return {};
}

// Writes all of `text` to `fd`, then sets `mode` and flushes; the caller closes `fd` either way.
base::Status writeAllAndFlush(int fd, std::string_view text, mode_t mode, const std::filesystem::path& path) {
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return systemError("failed to write", path);
        written += static_cast<std::size_t>(n);
    }
    if (fchmod(fd, mode) != 0) return systemError("failed to set permissions of", path);
    if (fsync(fd) != 0) return systemError("failed to flush", path);
    return {};
}

}  // namespace

base::Status writeFileAtomically(const std::filesystem::path& path, std::string_view text, mode_t mode) {
    const std::filesystem::path directory = path.parent_path().empty() ? "." : path.parent_path();
    if (auto made = makeDirectories(directory); !made) return made;

    std::string temporary = (directory / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return systemError("failed to create a temporary file for", path);
    if (auto written = writeAllAndFlush(fd, text, mode, path); !written) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return written;
    }
    if (::close(fd) != 0) {
        const base::Error error = systemError("failed to close", path);
        ::unlink(temporary.c_str());
        return error;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const base::Error error = systemError("failed to replace", path);
        ::unlink(temporary.c_str());
        return error;
    }
    return {};
}

base::Status overwriteFile(const std::filesystem::path& path, std::string_view text, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return systemError("failed to open", path);
    if (auto written = writeAllAndFlush(fd, text, mode, path); !written) {
        ::close(fd);
        return written;
    }
    if (::close(fd) != 0) return systemError("failed to close", path);
    return {};
}

}  // namespace fernway::platform
