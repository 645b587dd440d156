/*
 * Writes settings files either through a temporary file beside the target or in place. The first
 * way goes through writeTemporary, which makes the directories, writes, sets the mode, flushes and
 * closes before the caller sees a name; rename then replaces the target, while link refuses to.
 * overwriteFile shares the writing step but works on the existing inode. A process that dies in
 * between leaves a temporary file, which removeStaleTemporaries later recognises by the shape that
 * temporaryTemplate gave it, so those two must change together.
 */
#include "platform/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

namespace fernway::platform {
namespace {

// mkstemp's six random letters and digits after "." + the file's name + ".".
constexpr std::string_view kTemporarySuffix = ".XXXXXX";

// Reads errno, so it must run straight after the failed call, before any cleanup that could change
// it.
base::Error systemError(std::string_view what, const std::filesystem::path& path) {
    return base::errorf("{} {}: {}", what, path.string(), std::strerror(errno));
}

// "conf/app.json" gives "conf/.app.json.XXXXXX". It stays in the target's directory because rename
// and link do not work across file systems.
std::string temporaryTemplate(const std::filesystem::path& directory, const std::filesystem::path& path) {
    return (directory / ("." + path.filename().string() + std::string(kTemporarySuffix))).string();
}

bool isTemporaryName(std::string_view name) {
    // The shortest name that can be ours is nine characters: a dot, one character of file name and
    // the seven of the suffix, as in ".a.Xy12Zw".
    if (name.size() < 2 + kTemporarySuffix.size() || name.front() != '.') return false;
    const std::string_view suffix = name.substr(name.size() - kTemporarySuffix.size());
    return suffix.front() == '.' &&
           std::all_of(suffix.begin() + 1, suffix.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

// Writes all of `text` to `fd`, then sets `mode` and flushes; the caller closes `fd` either way.
base::Status writeAllAndFlush(int fd, std::string_view text, mode_t mode, const std::filesystem::path& path) {
    // write may take fewer bytes than offered, so each round goes on from where the last one
    // stopped.
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return systemError("failed to write", path);
        written += static_cast<std::size_t>(n);
    }
    // fchmod is not narrowed by the umask, and it comes before fsync so that the flush covers the
    // new mode as well.
    if (fchmod(fd, mode) != 0) return systemError("failed to set permissions of", path);
    if (fsync(fd) != 0) return systemError("failed to flush", path);
    return {};
}

// A complete temporary file beside `path` holding `text`, which the caller moves into place or removes.
base::Result<std::string> writeTemporary(const std::filesystem::path& path, std::string_view text, mode_t mode) {
    // A bare file name has an empty parent, which stands for the current directory.
    const std::filesystem::path directory = path.parent_path().empty() ? "." : path.parent_path();
    if (auto made = makePrivateDirectories(directory); !made) return made.error();
    std::string temporary = temporaryTemplate(directory, path);
    // Replaces the X's inside the string itself, so from here on it holds the real name.
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return systemError("failed to create a temporary file for", path);
    if (auto written = writeAllAndFlush(fd, text, mode, path); !written) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return written.error();
    }
    if (::close(fd) != 0) {
        // The error is built before unlink, which may overwrite errno.
        const base::Error error = systemError("failed to close", path);
        ::unlink(temporary.c_str());
        return error;
    }
    return temporary;
}

// The owner's bits as asked; the group's and others' no wider than the replaced file's.
mode_t modeReplacing(const std::filesystem::path& path, mode_t mode) {
    struct stat existing {};
    if (::stat(path.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode)) return mode;
    // Asked for 0644 over a file with 0600: 0600 | 0700 is 0700, and 0644 & 0700 leaves 0600.
    // Asked for 0600 over 0644, the result stays 0600, since bits are taken away here and not
    // added.
    return mode & (existing.st_mode | S_IRWXU);
}

}  // namespace

base::Status makePrivateDirectories(const std::filesystem::path& directory) {
    std::filesystem::path partial;
    for (const auto& part : directory) {
        // Grows by one component per round: "/a/b" tries "/", "/a" and "/a/b", and those already
        // there pass as EEXIST.
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return systemError("failed to create", partial);
    }
    return {};
}

base::Status writeFileAtomically(const std::filesystem::path& path, std::string_view text, mode_t mode) {
    auto temporary = writeTemporary(path, text, modeReplacing(path, mode));
    if (!temporary) return temporary.error();
    if (std::rename(temporary->c_str(), path.c_str()) != 0) {
        const base::Error error = systemError("failed to replace", path);
        ::unlink(temporary->c_str());
        return error;
    }
    return {};
}

base::Result<bool> createFileAtomically(const std::filesystem::path& path, std::string_view text, mode_t mode) {
    auto temporary = writeTemporary(path, text, mode);
    if (!temporary) return temporary.error();
    // Unlike rename, link never replaces: the name either gets this complete file or keeps another's.
    const int linked = ::link(temporary->c_str(), path.c_str());
    // Kept because the unlink below may change errno; it is put back before systemError reads it.
    const int linkError = errno;
    ::unlink(temporary->c_str());
    if (linked == 0) return true;
    if (linkError == EEXIST) return false;
    errno = linkError;
    return systemError("failed to create", path);
}

base::Status overwriteFile(const std::filesystem::path& path, std::string_view text, mode_t mode) {
    // Without O_CREAT a missing file is an error. The old text is gone as soon as this succeeds,
    // so a failure further on leaves the file empty or partly written.
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return systemError("failed to open", path);
    if (auto written = writeAllAndFlush(fd, text, mode, path); !written) {
        ::close(fd);
        return written;
    }
    if (::close(fd) != 0) return systemError("failed to close", path);
    return {};
}

std::size_t removeStaleTemporaries(const std::filesystem::path& directory, std::chrono::seconds age) {
    DIR* listing = ::opendir(directory.c_str());
    if (!listing) return 0;
    // Belongs to the listing and is closed with it. Looking up and unlinking names relative to it
    // stays in the directory that was opened, even if its path is renamed meanwhile.
    const int dirFd = ::dirfd(listing);
    // At time 1000 with an age of 60 the bound is 940: a file changed at 940 goes, one changed at
    // 941 stays.
    const std::time_t staleBefore = std::time(nullptr) - age.count();
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (!isTemporaryName(entry->d_name)) continue;
        struct stat info {};
        // Not followed: a link named like ours points at something that is not.
        if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != ::geteuid() || info.st_mtime > staleBefore)
            continue;
        if (::unlinkat(dirFd, entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(listing);
    return removed;
}

}  // namespace fernway::platform
