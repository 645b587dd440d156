/*
 * Starts programs with fork and execvp and follows them by polling waitpid, so that every wait for
 * a normal exit has a limit. A ChildProcess owns a pid and the write end of the child's stdin; -1
 * in either means nothing is owned, and moving, running() and stop() keep to that so that no pid
 * is signalled after it was reaped. waitForPort() uses running() and output() to tell a slow start
 * from an early death. runCommand() keeps no object and reaps its child before it returns.
 */
#include "support/child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace fernway::test {
namespace {

using namespace std::chrono_literals;

// The pointers refer to the strings in `argv`, which must outlive the result; the null at the end
// is how execvp finds the end of the list.
std::vector<char*> cArgs(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// waitpid has no timeout, hence the polling. The child is checked at least once, even with a wait
// of zero.
bool reap(pid_t pid, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    do {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

}  // namespace

base::Result<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                               const std::filesystem::path& logFile) {
    int in[2];
    if (argv.empty() || pipe2(in, O_CLOEXEC) != 0) return base::errorf("cannot start {}", argv.empty() ? "" : argv[0]);
    const int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log < 0) return base::errorf("cannot open {}", logFile.string());
    // Built before the fork: in a child forked from a threaded process, allocating memory could
    // wait forever on a lock another thread held.
    auto args = cArgs(argv);
    const pid_t pid = fork();
    if (pid == 0) {
        // The copies made by dup2 do not inherit close-on-exec, so the three streams survive the
        // exec.
        dup2(in[0], STDIN_FILENO);
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        // Only the three standard streams: a descriptor the test inherited (a lock held by whoever
        // started it) would otherwise stay held by a child that outlives a crashed test.
        closefrom(3);
        // In a process group of its own, the child does not receive a Ctrl-C typed at the test's
        // terminal.
        setpgid(0, 0);
        execvp(args[0], args.data());
        // Reached only if the exec failed. _exit skips the exit handlers and buffered output
        // copied from the test process.
        _exit(127);
    }
    close(in[0]);
    close(log);
    if (pid < 0) {
        close(in[1]);
        return base::errorf("fork failed: {}", std::strerror(errno));
    }
    return ChildProcess(pid, in[1], logFile);
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : childPid(o.childPid), inputFd(o.inputFd), exitStatus(o.exitStatus), logPath(std::move(o.logPath)) {
    // Emptied so that the destructor of the moved-from object neither signals the child nor closes
    // the pipe.
    o.childPid = -1;
    o.inputFd = -1;
}

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::running() {
    if (childPid <= 0) return false;
    int status = 0;
    // A result of 0 means the child is still running. Once it is reaped the system may reuse its
    // pid, so the pid is forgotten at once and later calls return early with the status kept.
    if (waitpid(childPid, &status, WNOHANG) == childPid) {
        exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        childPid = -1;
        return false;
    }
    return true;
}

void ChildProcess::writeInput(const std::string& text) {
    if (inputFd >= 0) [[maybe_unused]] auto n = ::write(inputFd, text.data(), text.size());
}

std::string ChildProcess::output() const {
    std::ifstream in(logPath);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void ChildProcess::stop() {
    if (inputFd >= 0) {
        // Closed before the signal, so a child that reads commands sees the end of its input.
        close(inputFd);
        inputFd = -1;
    }
    if (childPid <= 0) return;
    kill(childPid, SIGTERM);
    // The status collected here is dropped, so exitCode() changes only through running().
    if (!reap(childPid, 1000ms)) {
        kill(childPid, SIGKILL);
        reap(childPid, 5000ms);
    }
    childPid = -1;
}

uint16_t freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    uint16_t port = 0;
    // Binding to port 0 lets the system choose, and getsockname tells which port it was. The
    // result is 0 if either call fails.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

base::Status waitForPort(ChildProcess& child, uint16_t port, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Checked in each round, so a peer that dies is reported at once with its output, not
        // after the whole timeout.
        if (!child.running()) return base::errorf("peer exited early: {}", child.output());
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        const bool up = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        if (up) return {};
        std::this_thread::sleep_for(20ms);
    }
    return base::errorf("peer did not listen on port {} in time: {}", port, child.output());
}

TempDir::TempDir() {
    std::random_device rd;
    root = std::filesystem::temp_directory_path() / ("fernway-test-" + std::to_string(rd()));
    std::filesystem::create_directories(root);
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

base::Result<int> runCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    auto args = cArgs(argv);
    const pid_t pid = fork();
    if (pid == 0) {
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, STDIN_FILENO);
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
        closefrom(3);
        execvp(args[0], args.data());
        _exit(127);
    }
    if (pid < 0) return base::errorf("fork failed");
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // This wait may block, since SIGKILL cannot be ignored; it collects the child so that
            // no zombie is left.
            waitpid(pid, &status, 0);
            return base::errorf("{} timed out", argv[0]);
        }
        std::this_thread::sleep_for(10ms);
    }
    // A program that could not be started is no error here: it gives 127, as in a shell.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace fernway::test
