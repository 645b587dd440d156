/*
 * Starts a command with posix_spawn, collects its two output streams through pipes and reaps it.
 * One deadline covers both the reading and the wait for the exit. Reading comes first, since a
 * child blocked on a full pipe would never exit. On a timeout the whole process group is killed,
 * and the output gathered so far is dropped with the result.
 */
#include "platform/command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace fernway::platform {
namespace {

using Clock = std::chrono::steady_clock;

class Pipe {
public:
    Pipe() {
        if (pipe2(fds, O_CLOEXEC) != 0) fds[0] = fds[1] = -1;
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    bool ok() const { return fds[0] >= 0; }
    int read() const { return fds[0]; }
    int write() const { return fds[1]; }
    void closeRead() { closeFd(fds[0]); }
    void closeWrite() { closeFd(fds[1]); }

private:
    // Setting -1 makes a second close harmless, so the destructor cannot close a number that has
    // since been given to another file.
    static void closeFd(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int fds[2];
};

// Appends what is readable now; false at end of stream. Bytes beyond the bound are read and dropped.
bool drain(int fd, std::string& into) {
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return false;
    // With 1048000 bytes held and 4096 read, 576 are appended, which fills the bound of 1048576;
    // later chunks add nothing but still empty the pipe.
    if (n > 0) into.append(chunk, static_cast<std::size_t>(std::min(n, static_cast<ssize_t>(kMaxCommandOutput - std::min(into.size(), kMaxCommandOutput)))));
    return true;
}

// A command ended by SIGKILL, signal 9, gives 137.
int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Waits for the child until the deadline; false if it is still running then.
bool waitUntil(pid_t pid, Clock::time_point deadline, int& status) {
    while (true) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace

base::Result<CommandOutput> runCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    if (argv.empty()) return base::errorf("no command given");
    Pipe out, err;
    if (!out.ok() || !err.ok()) return base::errorf("failed to start {}: {}", argv[0], std::strerror(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The copies made by dup2 stay open across exec, while the pipe's own descriptors are
    // close-on-exec and vanish from the child.
    posix_spawn_file_actions_adddup2(&actions, out.write(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write(), STDERR_FILENO);
    // Its own process group, so that a timeout can end whatever the command started as well.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so without this a parent that ignores SIGPIPE
    // would pass that on to the command.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Group 0 means a new group numbered like the child's pid, which is what kill(-pid) below
    // relies on.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawnError = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent's write ends must go, or the reads below would never reach end of stream.
    out.closeWrite();
    err.closeWrite();
    if (spawnError != 0) return base::errorf("failed to start {}: {}", argv[0], std::strerror(spawnError));

    const auto deadline = Clock::now() + timeout;
    CommandOutput result;
    std::array<pollfd, 2> streams{pollfd{out.read(), POLLIN, 0}, pollfd{err.read(), POLLIN, 0}};
    std::array<std::string*, 2> sinks{&result.out, &result.err};
    bool timedOut = false;
    while (streams[0].fd >= 0 || streams[1].fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // This also keeps a negative number from poll, which would take it as no time limit.
        if (left <= 0) {
            timedOut = true;
            break;
        }
        if (poll(streams.data(), streams.size(), static_cast<int>(left)) < 0 && errno != EINTR) break;
        // A closed pipe may report POLLHUP without POLLIN, so both lead to drain, whose read then
        // finds the end.
        for (std::size_t i = 0; i < streams.size(); ++i)
            if (streams[i].fd >= 0 && (streams[i].revents & (POLLIN | POLLHUP | POLLERR)) && !drain(streams[i].fd, *sinks[i]))
                streams[i].fd = -1;  // poll skips negative descriptors
    }

    int status = 0;
    // A command can close its outputs and run on, so the exit gets what is left of the time.
    if (timedOut || !waitUntil(pid, deadline, status)) {
        kill(-pid, SIGKILL);
        // Reaps the killed child, which would otherwise stay behind as a zombie.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return base::errorf("{} did not finish within {} ms", argv[0], timeout.count());
    }
    result.exitCode = exitCodeOf(status);
    return result;
}

}  // namespace fernway::platform
