// Real peers for tests: a child process started with an argument vector (never a shell), its
// output captured to a file, always stopped when the object goes away.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace fernway::test {

class ChildProcess {
public:
    // Starts argv[0] (looked up in PATH). stdout and stderr go to `logFile`; stdin is a pipe that
    // writeInput() feeds, so peers that read commands from it can be driven.
    static base::Result<ChildProcess> start(const std::vector<std::string>& argv, const std::filesystem::path& logFile);

    ChildProcess(ChildProcess&& o) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ~ChildProcess();

    pid_t pid() const { return childPid; }
    bool running();
    // The exit status once running() has seen the child end (-1 if killed by a signal).
    int exitCode() const { return exitStatus; }
    void writeInput(const std::string& text);
    // Everything the child has printed so far.
    std::string output() const;
    // SIGTERM, then SIGKILL if it has not gone within a second.
    void stop();

private:
    ChildProcess(pid_t pid, int stdinFd, std::filesystem::path log) : childPid(pid), inputFd(stdinFd), logPath(std::move(log)) {}

    pid_t childPid = -1;
    int inputFd = -1;
    int exitStatus = -1;
    std::filesystem::path logPath;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
uint16_t freePort();

// Polls until something accepts on 127.0.0.1:port, the child exits, or the timeout passes.
base::Status waitForPort(ChildProcess& child, uint16_t port, std::chrono::milliseconds timeout);

// A fresh directory under the system temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return root; }

private:
    std::filesystem::path root;
};

// Runs a command to completion within `timeout` (killed otherwise); returns its exit status.
base::Result<int> runCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

}  // namespace fernway::test
