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
    explicit GreetingServer(std::string greeting)
        : greeting_(std::move(greeting)), acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        boost::asio::co_spawn(io_, serve(), boost::asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~GreetingServer() {
        io_.stop();
        thread_.join();
    }
    GreetingServer(const GreetingServer&) = delete;
    GreetingServer& operator=(const GreetingServer&) = delete;

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    boost::asio::awaitable<void> serve() {
        for (;;) {
            auto socket = co_await acceptor_.async_accept(boost::asio::use_awaitable);
            boost::asio::co_spawn(io_, session(std::move(socket)), boost::asio::detached);
        }
    }
    boost::asio::awaitable<void> session(boost::asio::ip::tcp::socket socket) {
        co_await boost::asio::async_write(socket, boost::asio::buffer(greeting_), boost::asio::use_awaitable);
        char data[4096];
        for (;;) {
            const std::size_t n = co_await socket.async_read_some(boost::asio::buffer(data), boost::asio::use_awaitable);
            co_await boost::asio::async_write(socket, boost::asio::buffer(data, n), boost::asio::use_awaitable);
        }
    }

    std::string greeting_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::thread thread_;
};

}  // namespace fernway::test
