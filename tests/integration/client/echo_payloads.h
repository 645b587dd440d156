// Payloads for end-to-end checks through a greeting, echoing destination (greeting_server.h):
// text that compresses well, random bytes that do not, and a round trip through SOCKS5.
#pragma once

#include <random>
#include <string>
#include <string_view>
#include <thread>

#include "tunnel_fixture.h"

namespace fernway::client {

constexpr std::string_view kGreeting = "greetings\n";

inline std::string textPayload(std::size_t size) {
    std::string out;
    out.reserve(size);
    for (std::size_t line = 0; out.size() < size; ++line)
        out += fmt::format("line {} of a log that compresses well, with some words repeated\n", line);
    out.resize(size);
    return out;
}

inline std::string randomPayload(std::size_t size) {
    std::mt19937_64 rng(42);
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(rng());
    return out;
}

// Sends `payload` through a new SOCKS5 connection to the echoing destination and returns what
// came back; writing runs beside reading so neither side's buffers fill up.
inline std::string echoThrough(uint16_t socksPort, uint16_t destinationPort, const std::string& payload) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    EXPECT_EQ(socksConnect(socket, socksPort, "127.0.0.1", destinationPort), 0);
    std::string greeting(kGreeting.size(), '\0');
    boost::system::error_code ec;
    asio::read(socket, asio::buffer(greeting), ec);
    EXPECT_EQ(greeting, kGreeting) << ec.message();
    std::thread writer([&] {
        boost::system::error_code ignored;
        asio::write(socket, asio::buffer(payload), ignored);
    });
    std::string echoed(payload.size(), '\0');
    asio::read(socket, asio::buffer(echoed), ec);
    writer.join();
    EXPECT_FALSE(ec) << ec.message();
    return echoed;
}

}  // namespace fernway::client
