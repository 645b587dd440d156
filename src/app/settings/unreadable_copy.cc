#include "app/settings/unreadable_copy.h"

#include "base/log.h"

namespace fernway::app {

base::Status keepUnreadableCopy(const std::filesystem::path& file, std::string_view what) {
    namespace fs = std::filesystem;
    auto copy = file;
    copy += ".unreadable";
    std::error_code failed;
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing, failed);
    // The copy takes the file's permissions; what it holds is as private as the other settings.
    if (!failed) fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, failed);
    if (failed) return base::errorf("cannot keep a copy of the unreadable {} file: {}", what, failed.message());
    base::logf("[App] Warning: the {} file could not be read; kept a copy at {}", what, copy.string());
    return {};
}

}  // namespace fernway::app
