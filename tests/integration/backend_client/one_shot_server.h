// A loopback HTTP peer for one connection: it reads one request (head and Content-Length body),
// lets the test answer with raw bytes, ends its side, then waits for the client to hang up. Raw bytes let the
// tests send what a library server would not: silence, oversized heads, lying lengths.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include <boost/asio.hpp>

namespace fernway::backend_client::test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

class OneShotServer {
public:
    using Answer = std::function<void(tcp::socket&)>;

    explicit OneShotServer(Answer answer, const asio::ip::address& address = asio::ip::address_v4::loopback())
        : acceptor(io, {address, 0}) {
        thread = std::thread([this, answer = std::move(answer)] { serve(answer); });
    }
    ~OneShotServer() {
        // A test that failed before connecting would leave accept() waiting: connect once to end it.
        if (!accepted) {
            boost::system::error_code ignored;
            tcp::socket poke(io);
            poke.connect(acceptor.local_endpoint(), ignored);
        }
        thread.join();
    }
    OneShotServer(const OneShotServer&) = delete;
    OneShotServer& operator=(const OneShotServer&) = delete;

    std::uint16_t port() const { return acceptor.local_endpoint().port(); }
    // The request's bytes; read them after the client call returned.
    const std::string& request() const { return requestBytes; }

    // Writes bytes and ignores a client that went away meanwhile.
    static void send(tcp::socket& socket, const std::string& bytes) {
        boost::system::error_code ignored;
        asio::write(socket, asio::buffer(bytes), ignored);
    }

    // Reads until the client closes; it always does, after the answer or at its deadline.
    static void waitForHangUp(tcp::socket& socket) {
        boost::system::error_code ec;
        char sink[4096];
        while (!ec) socket.read_some(asio::buffer(sink), ec);
    }

private:
    void serve(const Answer& answer) {
        boost::system::error_code ec;
        tcp::socket socket = acceptor.accept(ec);
        accepted = true;
        if (ec) return;
        readRequest(socket);
        answer(socket);
        socket.shutdown(tcp::socket::shutdown_send, ec);
        waitForHangUp(socket);
    }

    void readRequest(tcp::socket& socket) {
        boost::system::error_code ec;
        asio::read_until(socket, asio::dynamic_buffer(requestBytes), "\r\n\r\n", ec);
        if (ec) return;
        const auto headEnd = requestBytes.find("\r\n\r\n") + 4;
        const auto length = requestBytes.find("Content-Length: ");
        if (length == std::string::npos || length > headEnd) return;
        const std::size_t bodySize = std::stoul(requestBytes.substr(length + 16));
        if (requestBytes.size() < headEnd + bodySize)
            asio::read(socket, asio::dynamic_buffer(requestBytes), asio::transfer_exactly(headEnd + bodySize - requestBytes.size()), ec);
    }

    asio::io_context io;
    tcp::acceptor acceptor;
    std::string requestBytes;
    std::atomic<bool> accepted = false;
    std::thread thread;
};

}  // namespace fernway::backend_client::test
