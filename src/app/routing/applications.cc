#include "app/routing/applications.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "base/file.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/command.h"

namespace fernway::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kMaxDesktopEntry = 256 << 10;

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
        program = std::string(exec.substr(1, exec.find('"', 1) - 1));
    } else {
        program = std::string(exec.substr(0, exec.find_first_of(" \t")));
    }
    if (program.empty() || program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    for (const std::string& dir : splitOn(path ? path : "", ':')) {
        const fs::path candidate = fs::path(dir) / program;
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return program;
}

std::string envOr(const char* name, std::string fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

struct Process {
    std::string name;  // the kernel's short name of the process
    std::string exe;   // empty when it cannot be read (another user's process, a kernel thread)
};

std::vector<Process> processes(std::error_code& failed) {
    std::vector<Process> found;
    for (fs::directory_iterator it("/proc", failed), end; !failed && it != end; it.increment(failed)) {
        const std::string pid = it->path().filename().string();
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        auto comm = base::readFile((it->path() / "comm").string());
        if (!comm) continue;  // ended meanwhile
        std::error_code unreadable;
        std::string exe = fs::read_symlink(it->path() / "exe", unreadable).string();
        if (exe.ends_with(" (deleted)")) exe.resize(exe.size() - 10);
        found.push_back({std::string(base::trimSpace(*comm)), std::move(exe)});
    }
    return found;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

nlohmann::json toJson(const ApplicationInfo& info) {
    nlohmann::json object = {{"name", info.Name}, {"path", info.Path}};
    if (!info.BundleID.empty()) object["bundle_id"] = info.BundleID;
    return object;
}

nlohmann::json toJson(const std::vector<ApplicationInfo>& infos) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& info : infos) list.push_back(toJson(info));
    return list;
}

std::optional<ApplicationInfo> parseDesktopEntry(std::string_view text) {
    bool inEntry = false;
    std::string type, name, exec;
    bool hidden = false;
    for (const std::string& raw : splitOn(text, '\n')) {
        const std::string_view line = base::trimSpace(raw);
        if (line.starts_with('[')) {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        const auto equals = line.find('=');
        if (!inEntry || line.starts_with('#') || equals == std::string_view::npos) continue;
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
    return ApplicationInfo{name, programOf(exec), ""};
}

std::vector<fs::path> applicationDirs() {
    const char* home = std::getenv("HOME");
    std::vector<fs::path> dirs;
    const std::string dataHome = envOr("XDG_DATA_HOME", home ? std::string(home) + "/.local/share" : "");
    if (!dataHome.empty()) dirs.push_back(fs::path(dataHome) / "applications");
    for (const std::string& dir : splitOn(envOr("XDG_DATA_DIRS", "/usr/local/share:/usr/share"), ':'))
        if (!dir.empty()) dirs.push_back(fs::path(dir) / "applications");
    return dirs;
}

std::vector<ApplicationInfo> GetApplications() {
    std::vector<ApplicationInfo> found;
    for (const fs::path& dir : applicationDirs()) {
        std::error_code failed;
        std::vector<fs::path> entries;
        for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, failed), end;
             !failed && it != end; it.increment(failed))
            if (it->path().extension() == ".desktop" && !it->is_directory()) entries.push_back(it->path());
        if (failed && failed != std::errc::no_such_file_or_directory)
            base::logf("[App] Warning: failed to walk {}: {}", dir.string(), failed.message());
        std::sort(entries.begin(), entries.end());
        for (const fs::path& entry : entries) {
            auto text = base::readFile(entry.string(), kMaxDesktopEntry);
            if (!text) continue;
            if (auto app = parseDesktopEntry(*text)) found.push_back(std::move(*app));
        }
    }
    base::logf("[App] Found {} applications", found.size());
    return found;
}

base::Result<std::vector<ApplicationInfo>> GetRunningApplications() {
    std::error_code failed;
    const auto all = processes(failed);
    if (failed) return base::errorf("failed to get running applications: {}", failed.message());
    std::vector<ApplicationInfo> running;
    for (const Process& process : all)
        if (!process.exe.empty()) running.push_back({fs::path(process.exe).filename().string(), process.exe, ""});
    return running;
}

CiscoDetection detectCisco(const std::vector<std::string>& processNames, const std::vector<std::string>& interfaceNames,
                           std::string_view routeTable) {
    CiscoDetection result;
    if (std::find(processNames.begin(), processNames.end(), "vpnagentd") != processNames.end()) {
        result.detected = true;
        result.description = "Cisco AnyConnect VPN Agent detected";
        base::logf("[Cisco] Cisco VPN Agent detected on Linux");
    }
    for (const std::string& name : interfaceNames)
        if (name.starts_with("cscotun")) result.interfaces.push_back(name);
    if (!result.interfaces.empty()) {
        result.detected = true;
        base::logf("[Cisco] Found Cisco interfaces: [{}]", fmt::join(result.interfaces, " "));
    }
    for (const std::string& raw : splitOn(routeTable, '\n')) {
        const std::string_view line = base::trimSpace(raw);
        if (contains(line, "cscotun") || ((contains(line, "10.") || contains(line, "172.")) && contains(line, "/24")))
            result.routes.emplace_back(line);
    }
    if (!result.routes.empty()) base::logf("[Cisco] Found potential Cisco VPN routes: {}", result.routes.size());
    return result;
}

CiscoDetection detectCiscoVPN() {
    std::error_code ignored;
    std::vector<std::string> names;
    for (const Process& process : processes(ignored)) names.push_back(process.name);
    std::vector<std::string> interfaces;
    for (fs::directory_iterator it("/sys/class/net", ignored), end; !ignored && it != end; it.increment(ignored))
        interfaces.push_back(it->path().filename().string());
    auto routes = platform::runCommand({"ip", "route"}, 5s);
    return detectCisco(names, interfaces, routes && routes->exitCode == 0 ? routes->out : "");
}

nlohmann::json DetectCiscoVPN() {
    const CiscoDetection found = detectCiscoVPN();
    return {{"detected", found.detected},
            {"interfaces", found.interfaces},
            {"routes", found.routes},
            {"description", found.description}};
}

}  // namespace fernway::app
