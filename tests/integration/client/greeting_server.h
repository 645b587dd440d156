// A destination that speaks first: on each connection it sends a greeting, then echoes.
// Some tunnel servers send their response header only with the destination's first bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include <boost/asio.hpp>

namespace fernway::test {

class GreetingServer {
public:
    // Port 0 lets the system pick a free port. The acceptor is already listening when the
    // constructor ends, so a client may connect before the thread has run.
    explicit GreetingServer(std::string greeting)
        : greetingText(std::move(greeting)), acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        // Spawned before the thread starts: with no work queued, io.run() would return at once and
        // nothing would be accepted.
        boost::asio::co_spawn(io, serve(), boost::asio::detached);
        thread = std::thread([this] { io.run(); });
    }
    ~GreetingServer() {
        // The pending accept keeps run() busy, so it has to be stopped before the join can return.
        io.stop();
        thread.join();
    }
    GreetingServer(const GreetingServer&) = delete;
    GreetingServer& operator=(const GreetingServer&) = delete;

    std::uint16_t port() const { return acceptor.local_endpoint().port(); }

private:
    boost::asio::awaitable<void> serve() {
        for (;;) {
            auto socket = co_await acceptor.async_accept(boost::asio::use_awaitable);
            boost::asio::co_spawn(io, session(std::move(socket)), boost::asio::detached);
        }
    }
    // The coroutine owns its socket. When the client closes, the read throws, which ends the loop
    // and closes the socket; detached discards the exception.
    boost::asio::awaitable<void> session(boost::asio::ip::tcp::socket socket) {
        co_await boost::asio::async_write(socket, boost::asio::buffer(greetingText), boost::asio::use_awaitable);
        char data[4096];
        for (;;) {
            const std::size_t n = co_await socket.async_read_some(boost::asio::buffer(data), boost::asio::use_awaitable);
            co_await boost::asio::async_write(socket, boost::asio::buffer(data, n), boost::asio::use_awaitable);
        }
    }

    std::string greetingText;
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor;
    std::thread thread;
};

}  // namespace fernway::test
