/*
 * Walks the numeric directories of /proc to list processes, then turns those with a known
 * executable into programs named after its file. There is one entry per process, so a program
 * running twice appears twice.
 */
#include "platform/linux/processes.h"

#include <algorithm>
#include <filesystem>

#include "base/file.h"
#include "base/text.h"
#include "platform/applications.h"

namespace fernway::platform {

namespace fs = std::filesystem;

std::vector<Process> listProcesses(std::error_code& failed) {
    std::vector<Process> found;
    for (fs::directory_iterator it("/proc", failed), end; !failed && it != end; it.increment(failed)) {
        const std::string pid = it->path().filename().string();
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        auto comm = base::readFile((it->path() / "comm").string());
        if (!comm) continue;  // ended meanwhile
        // Kept apart from `failed`, which would end the walk at the first process whose link
        // cannot be read.
        std::error_code unreadable;
        std::string exe = fs::read_symlink(it->path() / "exe", unreadable).string();
        // Linux appends these 10 characters once the executable's file is removed, for instance by
        // an update: "/usr/bin/app (deleted)" becomes "/usr/bin/app".
        if (exe.ends_with(" (deleted)")) exe.resize(exe.size() - 10);
        found.push_back({std::string(base::trimSpace(*comm)), std::move(exe)});
    }
    return found;
}

base::Result<std::vector<Program>> runningApplications() {
    std::error_code failed;
    const auto all = listProcesses(failed);
    if (failed) return base::Error(failed.message(), failed);
    std::vector<Program> running;
    for (const Process& process : all)
        if (!process.exe.empty()) running.push_back({fs::path(process.exe).filename().string(), process.exe});
    return running;
}

}  // namespace fernway::platform
