// Child processes run with an argument vector, never through a shell, and bounded in time.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"

namespace fernway::platform {

struct CommandOutput {
    int exitCode = 0;  // 128 + the signal number when a signal ended the command
    std::string out;   // standard output, at most kMaxCommandOutput bytes
    std::string err;   // standard error, likewise
};

inline constexpr std::size_t kMaxCommandOutput = 1 << 20;

// Runs argv[0] (looked up in PATH) with the other entries as its arguments, standard input empty,
// and waits for it. A command still running at the timeout is killed with everything it started
// and fails the call; a non-zero exit is not a failure here, the caller reads exitCode.
base::Result<CommandOutput> runCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

}  // namespace fernway::platform
