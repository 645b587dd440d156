// A loopback listener whose accept queue is full: the kernel drops new handshakes, so a connect
// to it hangs until the caller gives up.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace fernway::test {

class StalledListener {
public:
    StalledListener() {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 0) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            ADD_FAILURE() << "no listener";
        boundPort = ntohs(addr.sin_port);
        for (int i = 0; i < 4; ++i) {
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            (void)::connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            fillers.push_back(filler);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the fillers' handshakes settle
    }
    ~StalledListener() {
        for (const int fd : fillers) ::close(fd);
        ::close(listener);
    }
    StalledListener(const StalledListener&) = delete;
    StalledListener& operator=(const StalledListener&) = delete;

    std::uint16_t port() const { return boundPort; }

private:
    int listener = -1;
    std::uint16_t boundPort = 0;
    std::vector<int> fillers;
};

}  // namespace fernway::test
