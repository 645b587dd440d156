// A TCP echo server on 127.0.0.1 for tests, served by one thread that stops with the object.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace fernway::test {

class EchoServer {
public:
    EchoServer();  // listens on a free port at once
    ~EchoServer();
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;

    uint16_t port() const { return boundPort; }

private:
    void serve();

    int listener = -1;
    uint16_t boundPort = 0;
    std::atomic<bool> stop{false};
    std::thread thread;
};

}  // namespace fernway::test
