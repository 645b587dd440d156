// Bounds one step of a connection: when the time runs out the socket is cancelled and the
// step's wait completes with operation_aborted.
#pragma once

#include <chrono>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace fernway::server {

class Deadline {
public:
    Deadline(boost::asio::ip::tcp::socket& socket, std::chrono::steady_clock::duration limit)
        : timer(socket.get_executor(), limit) {
        timer.async_wait([&socket](boost::system::error_code ec) {
            if (!ec) socket.cancel();
        });
    }
    ~Deadline() { timer.cancel(); }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    bool expired() const { return timer.expiry() <= std::chrono::steady_clock::now(); }

private:
    boost::asio::steady_timer timer;
};

}  // namespace fernway::server
