// A TCP forwarder between the client and its server that notes the length of every TLS record
// the client sends, so that a test can see padding in record sizes without the keys.
#pragma once

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

namespace fernway::test {

// Listens on a free loopback port and copies bytes both ways between connecting clients and the
// given server, on a thread of its own. The upward copy also cuts the stream into TLS records and
// appends the application-data lengths to one list for all connections, guarded by a mutex because
// the test reads it from another thread. The destructor stops the loop and joins the thread before
// the members go.
class RecordTap {
public:
    explicit RecordTap(std::uint16_t serverPort)
        : server(boost::asio::ip::make_address("127.0.0.1"), serverPort),
          acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        // Spawned before the thread starts, since io.run() returns at once when it has no work.
        boost::asio::co_spawn(io, serve(), boost::asio::detached);
        thread = std::thread([this] { io.run(); });
    }
    ~RecordTap() {
        io.stop();
        thread.join();
    }
    RecordTap(const RecordTap&) = delete;
    RecordTap& operator=(const RecordTap&) = delete;

    std::uint16_t port() const { return acceptor.local_endpoint().port(); }

    // The body lengths of the client's application-data records so far, in order.
    std::vector<std::size_t> applicationRecords() {
        std::lock_guard lock(mu);
        return lengths;
    }

private:
    using tcp = boost::asio::ip::tcp;

    boost::asio::awaitable<void> serve() {
        for (;;) {
            auto client = std::make_shared<tcp::socket>(co_await acceptor.async_accept(boost::asio::use_awaitable));
            auto upstream = std::make_shared<tcp::socket>(io);
            co_await upstream->async_connect(server, boost::asio::use_awaitable);
            boost::asio::co_spawn(io, pipe(client, upstream, true), boost::asio::detached);
            boost::asio::co_spawn(io, pipe(upstream, client, false), boost::asio::detached);
        }
    }

    boost::asio::awaitable<void> pipe(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to, bool upward) {
        std::vector<std::uint8_t> pending;  // upward bytes not yet split into records
        std::uint8_t data[16384];
        try {
            for (;;) {
                const std::size_t n = co_await from->async_read_some(boost::asio::buffer(data), boost::asio::use_awaitable);
                // Noted before it is forwarded, so a test that has seen the echo of a write finds
                // that write's record in the list.
                if (upward) note(pending, std::span(data, n));
                co_await boost::asio::async_write(*to, boost::asio::buffer(data, n), boost::asio::use_awaitable);
            }
        } catch (const boost::system::system_error&) {
            // An end of stream arrives as an exception too; closing only the sending side lets the
            // other direction finish.
            boost::system::error_code ignored;
            to->shutdown(tcp::socket::shutdown_send, ignored);
        }
    }

    void note(std::vector<std::uint8_t>& pending, std::span<const std::uint8_t> bytes) {
        pending.insert(pending.end(), bytes.begin(), bytes.end());
        std::size_t at = 0;
        while (pending.size() - at >= 5) {
            // The length is in header bytes 3 and 4, high byte first: 0 and 117 give 117, a record
            // of 122 bytes in all.
            const std::size_t length = pending[at + 3] << 8 | pending[at + 4];
            if (pending.size() - at < 5 + length) break;
            // Type 23 is application data; TLS 1.3 sends its encrypted handshake messages under it
            // as well.
            if (pending[at] == 23) {
                std::lock_guard lock(mu);
                lengths.push_back(length);
            }
            at += 5 + length;
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
    }

    tcp::endpoint server;
    // Must stay declared before acceptor, which is constructed from it.
    boost::asio::io_context io;
    tcp::acceptor acceptor;
    std::thread thread;
    std::mutex mu;
    std::vector<std::size_t> lengths;
};

}  // namespace fernway::test
