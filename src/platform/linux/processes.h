// The processes of this machine, from /proc.
#pragma once

#include <string>
#include <system_error>
#include <vector>

namespace fernway::platform {

struct Process {
    std::string name;  // the kernel's short name of the process
    std::string exe;   // empty when it cannot be read (another user's process, a kernel thread)
};

// Processes that end while being listed are left out; `failed` says why /proc could not be read.
std::vector<Process> listProcesses(std::error_code& failed);

}  // namespace fernway::platform
