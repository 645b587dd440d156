/*
 * Builds the program list from the .desktop files under the XDG data directories.
 * installedApplications walks each directory from applicationDirs, sorts what it finds and passes
 * each readable file to parseDesktopEntry, which yields a program or nothing. programOf then turns
 * the Exec line into a path. The user's own directory comes before the system ones, and that order
 * carries over into the result.
 */
#include "platform/linux/desktop_entries.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "base/file.h"
#include "base/log.h"
#include "base/text.h"

namespace fernway::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxDesktopEntry = 256 << 10;

// Empty parts in the middle are kept but a trailing one is not: "a::b" gives "a", "" and "b",
// while "a:" gives just "a". Empty text gives no parts.
std::vector<std::string> splitOn(std::string_view text, char separator) {
    std::vector<std::string> parts;
    while (!text.empty()) {
        const auto end = text.find(separator);
        parts.emplace_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return parts;
}

// The program of an Exec line: its first word, unquoted, found in PATH when it is a bare name.
std::string programOf(std::string_view exec) {
    std::string program;
    if (exec.starts_with('"')) {
        // `"/opt/My App/run" %U` gives /opt/My App/run. Without a closing quote the count becomes
        // huge, and substr stops at the end of the line.
        program = std::string(exec.substr(1, exec.find('"', 1) - 1));
    } else {
        program = std::string(exec.substr(0, exec.find_first_of(" \t")));
    }
    // A name with a slash is returned as it stands, without checking that it exists.
    if (program.empty() || program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    for (const std::string& dir : splitOn(path ? path : "", ':')) {
        const fs::path candidate = fs::path(dir) / program;
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    // Found nowhere in PATH, the bare name is still returned, so the entry is not lost.
    return program;
}

std::string envOr(const char* name, std::string fallback) {
    const char* value = std::getenv(name);
    // A variable set to nothing counts as unset.
    return value && *value ? std::string(value) : fallback;
}

}  // namespace

std::optional<Program> parseDesktopEntry(std::string_view text) {
    bool inEntry = false;
    std::string type, name, exec;
    bool hidden = false;
    for (const std::string& raw : splitOn(text, '\n')) {
        const std::string_view line = base::trimSpace(raw);
        if (line.starts_with('[')) {
            // Another group's header switches this off, so the Name and Exec of a [Desktop Action
            // ...] group cannot replace the main ones.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        // The first equals sign splits the line: "Exec=app --mode=x" keeps "app --mode=x" as its
        // value.
        const auto equals = line.find('=');
        if (!inEntry || line.starts_with('#') || equals == std::string_view::npos) continue;
        // Keys are compared whole, so a translated "Name[de]" does not overwrite "Name".
        const std::string_view key = base::trimSpace(line.substr(0, equals));
        const std::string_view value = base::trimSpace(line.substr(equals + 1));
        if (key == "Type")
            type = value;
        else if (key == "Name")
            name = value;
        else if (key == "Exec")
            exec = value;
        else if ((key == "NoDisplay" || key == "Hidden") && value == "true")
            hidden = true;
    }
    if (type != "Application" || hidden || name.empty() || exec.empty()) return std::nullopt;
    return Program{name, programOf(exec)};
}

std::vector<fs::path> applicationDirs() {
    const char* home = std::getenv("HOME");
    std::vector<fs::path> dirs;
    // With neither XDG_DATA_HOME nor HOME set this is empty, and no user directory is listed.
    const std::string dataHome = envOr("XDG_DATA_HOME", home ? std::string(home) + "/.local/share" : "");
    if (!dataHome.empty()) dirs.push_back(fs::path(dataHome) / "applications");
    for (const std::string& dir : splitOn(envOr("XDG_DATA_DIRS", "/usr/local/share:/usr/share"), ':'))
        if (!dir.empty()) dirs.push_back(fs::path(dir) / "applications");
    return dirs;
}

std::vector<Program> installedApplications() {
    std::vector<Program> found;
    for (const fs::path& dir : applicationDirs()) {
        std::error_code failed;
        std::vector<fs::path> entries;
        for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, failed), end;
             !failed && it != end; it.increment(failed))
            if (it->path().extension() == ".desktop" && !it->is_directory()) entries.push_back(it->path());
        // A data directory without an applications folder is normal and not logged. After other
        // errors, the entries collected before the failure are still used.
        if (failed && failed != std::errc::no_such_file_or_directory)
            base::logf("[App] Warning: failed to walk {}: {}", dir.string(), failed.message());
        // The directory iterator promises no order, so sorting keeps the list the same from call
        // to call.
        std::sort(entries.begin(), entries.end());
        for (const fs::path& entry : entries) {
            auto text = base::readFile(entry.string(), kMaxDesktopEntry);
            if (!text) continue;
            if (auto app = parseDesktopEntry(*text)) found.push_back(std::move(*app));
        }
    }
    return found;
}

}  // namespace fernway::platform
