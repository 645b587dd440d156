/*
 * Takes a SOCKS5 client through greeting, method reply and request, and returns the parsed
 * destination. The first step that fails ends the dialogue with its error.
 */
#include "client/socks5_handshake.h"

#include <array>

#include "base/io_errors.h"
#include "base/log.h"

namespace fernway::client {

// The duration becomes one point in time shared by both reads: with 10 s allowed and a greeting
// after 4 s, the request has 6 s left.
boost::asio::awaitable<base::Result<socks5::Destination>> readSOCKS5Request(
    transport::Conn& local, std::chrono::steady_clock::duration deadline) {
    (void)local.SetReadDeadline(std::chrono::steady_clock::now() + deadline);
    std::array<std::uint8_t, socks5::kReadSize> buffer;
    auto greeting = co_await local.Read(buffer);
    if (!greeting) co_return greeting.error();
    if (auto checked = socks5::CheckGreeting(std::span(buffer.data(), *greeting)); !checked) co_return checked.error();
    if (auto replied = co_await local.Write(socks5::kMethodReply); !replied) co_return replied.error();
    // Reuses the buffer, which is possible because the greeting has been checked by now.
    auto read = co_await local.Read(buffer);
    if (!read) co_return read.error();
    auto destination = socks5::ParseRequest(std::span(buffer.data(), *read));
    // Without this the handshake's deadline would also cut off later reads on the connection.
    if (destination) (void)local.SetReadDeadline(std::nullopt);
    co_return destination;
}

void logHandshakeFailure(const base::Error& error) {
    if (base::isTimeout(error.code()))
        base::logf("[VPN] SOCKS5 handshake not finished in time: closing the connection");
    else
        base::logf("Failed to parse SOCKS5 request: {}", error);
}

}  // namespace fernway::client
