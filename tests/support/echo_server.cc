/*
 * Serves one connection at a time on a single thread: serve() accepts and runs echo() itself, so a
 * second client waits in the backlog until the first closes. Both loops look at `stop` at least
 * every 100 ms while idle, which lets the destructor join the thread.
 */
#include "support/echo_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fernway::test {
namespace {

// Echoes one connection until it closes, an error, or `stop`; every wait is bounded.
void echo(int fd, const std::atomic<bool>& stop) {
    char buf[16384];
    while (!stop) {
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, 100);
        if (ready < 0) return;
        if (ready == 0) continue;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return;
        // write may take only part: if 10000 of 16384 bytes go out, the next round sends the other
        // 6384.
        for (ssize_t sent = 0; sent < n;) {
            const ssize_t w = write(fd, buf + sent, static_cast<size_t>(n - sent));
            if (w <= 0) return;
            sent += w;
        }
    }
}

}  // namespace

EchoServer::EchoServer() {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // Listening begins before the constructor returns, so clients may connect at once; on failure
    // the port stays 0.
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(listener, 16) == 0 &&
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        boundPort = ntohs(addr.sin_port);
    thread = std::thread([this] { serve(); });
}

EchoServer::~EchoServer() {
    stop = true;
    thread.join();
    // Closed only after the join, while no thread can still be polling it.
    close(listener);
}

void EchoServer::serve() {
    while (!stop) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        echo(fd, stop);
        close(fd);
    }
}

}  // namespace fernway::test
