#include "client/outbound/vless_response_conn.h"

#include <array>

#include "base/io_errors.h"
#include "vless/header.h"

namespace fernway::client {

boost::asio::awaitable<base::Status> VlessResponseConn::header() {
    if (headerOutcome) co_return *headerOutcome;
    vless::ResponseHeaderParser parser;
    std::array<std::uint8_t, 255> buffer;
    base::Status outcome;
    while (!parser.done()) {
        // Exactly what the header still needs: the payload behind it stays in the connection.
        auto read = co_await conn->Read(std::span(buffer.data(), parser.wanted()));
        if (!read) {
            outcome = parser.failure(read.error());
            break;
        }
        parser.feed(std::span(buffer.data(), *read));
    }
    report(outcome);
    if (outcome && reportAddons) reportAddons(parser.header().Addons);
    // A server that ends its stream before the header did not finish cleanly: the relay must end
    // both ways rather than pass the end on as a half-close.
    if (!outcome && base::isEndOfStream(outcome.error().code())) outcome = base::Error(outcome.error().text());
    headerOutcome = outcome;
    co_return outcome;
}

boost::asio::awaitable<base::Result<size_t>> VlessResponseConn::Read(std::span<uint8_t> buffer) {
    if (auto whole = co_await header(); !whole) co_return whole.error();
    co_return co_await conn->Read(buffer);
}

boost::asio::awaitable<base::Status> VlessResponseConn::WaitReadable() {
    // Without a buffer of the caller's, the header is read here, so a relay that waits before it
    // reads holds no buffer while the destination is silent.
    if (auto whole = co_await header(); !whole) co_return whole;
    co_return co_await conn->WaitReadable();
}

}  // namespace fernway::client
