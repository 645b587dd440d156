/*
 * Lets one process win a file lock and has later launches pass it a one-line request over a Unix
 * socket. Claim takes the lock before it touches the socket path, so an instance replaces a
 * leftover socket only while it holds the lock; a launch that finds the lock taken goes to
 * activateRunning instead. Serve then starts a thread that polls the listening socket together
 * with an eventfd. The destructor uses that eventfd to stop the thread, and releases the lock
 * last.
 */
#include "app/window/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/log.h"

namespace fernway::app {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLockName = "fernway.lock";
constexpr const char* kSocketName = "fernway.sock";
constexpr std::string_view kActivate = "activate\n";
constexpr std::string_view kActivated = "activated\n";
// The running instance binds its socket right after taking the lock.
constexpr auto kConnectWait = 3s;
// The serving thread takes one peer at a time and gives a silent one 2 s, so a request queued
// behind such a peer still has time left.
constexpr auto kAnswerWait = 5s;

base::Error systemError(std::string_view what) {
    // Saved first, because building the message may itself change errno.
    const int code = errno;
    return base::Error(fmt::format("{}: {}", what, std::strerror(code)), std::error_code(code, std::system_category()));
}

// Owns one descriptor, so each early return in Claim and activateRunning closes what was opened
// until then; a negative value means nothing to close.
class Fd {
public:
    explicit Fd(int owned) : fd(owned) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd; }
    // Leaves -1 behind, so the destructor does nothing and the caller owns the descriptor.
    int release() { return std::exchange(fd, -1); }

private:
    int fd;
};

base::Result<sockaddr_un> socketAddress(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The comparison keeps room for the terminating zero: with Linux's 108-byte sun_path the
    // longest path accepted is 107 bytes.
    if (text.size() >= sizeof(address.sun_path)) return base::errorf("socket path too long: {}", text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// The limit holds for each blocking read or send, not for the whole exchange; one that runs out
// returns -1, which readLine and writeAll treat like other failures.
void setTimeouts(int fd, std::chrono::seconds limit) {
    const timeval tv{static_cast<time_t>(limit.count()), 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Reads up to a newline, at most `limit` bytes.
std::string readLine(int fd, std::size_t limit) {
    std::string line;
    char c = 0;
    // End of stream, an error and a timeout all just end the line, so callers compare the whole
    // text, newline included, to tell a full message from a cut one.
    while (line.size() < limit && ::read(fd, &c, 1) == 1) {
        line.push_back(c);
        if (c == '\n') break;
    }
    return line;
}

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        // MSG_NOSIGNAL makes a closed peer an error return; otherwise SIGPIPE could end the
        // process. send may take only part of the text, hence the loop.
        const auto n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Asks the instance that holds the lock to show itself.
base::Status activateRunning(const std::filesystem::path& socketPath) {
    auto address = socketAddress(socketPath);
    if (!address) return address.error();
    const auto giveUp = std::chrono::steady_clock::now() + kConnectWait;
    for (;;) {
        // A new socket for each try, since POSIX leaves a socket's state unspecified after a
        // failed connect.
        Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (sock.get() < 0) return systemError("socket");
        if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
            setTimeouts(sock.get(), std::chrono::duration_cast<std::chrono::seconds>(kAnswerWait));
            if (!writeAll(sock.get(), kActivate)) return systemError("send to the running instance");
            if (readLine(sock.get(), kActivated.size()) != kActivated)
                return base::errorf("the running instance did not answer");
            return {};
        }
        // ENOENT means that the socket file is not there yet, ECONNREFUSED that nobody listens on
        // it yet, as with a leftover file. Both are retried every 100 ms until kConnectWait is
        // over; other errors end the attempt at once.
        const bool notYet = errno == ENOENT || errno == ECONNREFUSED;
        if (!notYet || std::chrono::steady_clock::now() >= giveUp)
            return systemError(fmt::format("connect {}", socketPath.string()));
        std::this_thread::sleep_for(100ms);
    }
}

bool ownPrivateDirectory(const std::filesystem::path& dir) {
    struct stat info {};
    // lstat does not follow a symbolic link, so a link fails S_ISDIR even when it points to a good
    // directory. Mode 0700 passes; 0750 fails, as 0750 & 077 is 050.
    return ::lstat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
           (info.st_mode & 077) == 0;
}

}  // namespace

base::Result<std::filesystem::path> runtimeDirectory() {
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && dir[0] == '/') return std::filesystem::path(dir);
    const std::filesystem::path dir = fmt::format("/tmp/fernway-{}", ::getuid());
    // An existing name is no error yet: the check below judges a new directory and an old one
    // alike.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return systemError(fmt::format("mkdir {}", dir.string()));
    // Anyone may create names in /tmp: one made by someone else, or open to others, is refused.
    if (!ownPrivateDirectory(dir)) return base::errorf("{} is not a private directory of this user", dir.string());
    return dir;
}

base::Result<std::unique_ptr<SingleInstance>> SingleInstance::Claim(const std::filesystem::path& dir) {
    const auto lockPath = dir / kLockName;
    // O_NOFOLLOW refuses a symbolic link under the lock's name. O_CLOEXEC matters for the lock
    // itself: flock belongs to the open file, so a program started from here with an inherited
    // copy would keep it held after this process ended.
    Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) return systemError(fmt::format("open {}", lockPath.string()));
    ::fchmod(lock.get(), 0600);
    const auto socketPath = dir / kSocketName;
    // The lock counts, not the file, which stays on disk; the kernel drops the lock when its
    // holder dies, so a crash does not block the next launch.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return systemError(fmt::format("lock {}", lockPath.string()));
        if (auto activated = activateRunning(socketPath); !activated)
            return base::wrapf(activated.error(), "another instance is running");
        return std::unique_ptr<SingleInstance>();
    }

    // From here on a failure returns through the Fd destructors, which also free the lock for
    // another launch.
    auto address = socketAddress(socketPath);
    if (!address) return address.error();
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.get() < 0) return systemError("socket");
    ::unlink(socketPath.c_str());  // left by an instance that ended without cleaning up: the lock is ours
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
        return systemError(fmt::format("bind {}", socketPath.string()));
    ::chmod(socketPath.c_str(), 0600);
    // The kernel now queues connections, but a later launch waits only kAnswerWait for its answer,
    // so Serve should follow soon.
    if (::listen(listener.get(), 4) != 0) return systemError("listen");
    Fd wake(::eventfd(0, EFD_CLOEXEC));
    if (wake.get() < 0) return systemError("eventfd");
    // make_unique cannot reach the private constructor. The descriptors are released only here,
    // past the last check that can fail.
    return std::unique_ptr<SingleInstance>(new SingleInstance(lock.release(), listener.release(), wake.release(),
                                                              socketPath));
}

SingleInstance::SingleInstance(int lock, int listener, int wake, std::filesystem::path socket)
    : lockFd(lock), listenFd(listener), wakeFd(wake), socketPath(std::move(socket)) {}

SingleInstance::~SingleInstance() {
    // Not joinable when Serve was never called. The thread must end before its descriptors are
    // closed, and the object must not be destroyed from inside `activate`, since a thread cannot
    // join itself.
    if (server.joinable()) {
        // An eventfd takes an 8-byte integer. The loop never reads it back, so it stays readable
        // and is noticed even if the thread is busy with a peer now.
        const std::uint64_t one = 1;
        (void)!::write(wakeFd, &one, sizeof one);
        server.join();
    }
    ::unlink(socketPath.c_str());  // before the lock goes, so that it never removes a successor's
    ::close(listenFd);
    ::close(wakeFd);
    ::close(lockFd);
}

void SingleInstance::Serve(std::function<void()> activate) {
    // Call it once: assigning to a std::thread that is still joinable terminates the program.
    server = std::thread([this, activate = std::move(activate)] { serveLoop(activate); });
}

void SingleInstance::serveLoop(const std::function<void()>& activate) const {
    for (;;) {
        pollfd fds[] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Looked at before the listening socket, so stopping wins over requests still in the
        // queue.
        if (fds[1].revents != 0) return;
        Fd peer(::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC));
        if (peer.get() < 0) {
            std::this_thread::sleep_for(100ms);  // out of descriptors, say: no spinning
            continue;
        }
        // The directory is the user's own; the check covers a socket reached some other way.
        ucred credentials{};
        socklen_t size = sizeof credentials;
        if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
            credentials.uid != ::getuid())
            continue;
        // Keeps a silent peer from holding up later launches, and the destructor, which waits for
        // this thread.
        setTimeouts(peer.get(), 2s);
        if (readLine(peer.get(), kActivate.size()) != kActivate) continue;
        // Runs before the answer, so "activated" tells the other launch that the callback has
        // returned. A slow callback uses up that launch's wait, and an exception leaving it would
        // end the process.
        activate();
        (void)writeAll(peer.get(), kActivated);
    }
}

}  // namespace fernway::app
