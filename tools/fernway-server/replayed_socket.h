// A TCP socket whose first reads hand back bytes already read from it: the ClientHello the
// server looked at before it chose to answer the connection with TLS. Beneath the TLS stream it
// is the socket itself once those bytes are gone.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

namespace fernway::server {

class ReplayedSocket {
public:
    using executor_type = boost::asio::ip::tcp::socket::executor_type;
    using lowest_layer_type = boost::asio::ip::tcp::socket::lowest_layer_type;

    ReplayedSocket(boost::asio::ip::tcp::socket s, std::vector<std::uint8_t> readAlready)
        : sock(std::move(s)), replay(std::move(readAlready)) {}

    executor_type get_executor() { return sock.get_executor(); }
    lowest_layer_type& lowest_layer() { return sock.lowest_layer(); }
    const lowest_layer_type& lowest_layer() const { return sock.lowest_layer(); }
    boost::asio::ip::tcp::socket& socket() { return sock; }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const MutableBuffers& into) {
                if (replayed == replay.size()) return sock.async_read_some(into, std::move(handler));
                const std::size_t n = boost::asio::buffer_copy(into, boost::asio::buffer(replay.data() + replayed,
                                                                                         replay.size() - replayed));
                replayed += n;
                boost::asio::post(sock.get_executor(), [handler = std::move(handler), n]() mutable {
                    std::move(handler)(boost::system::error_code{}, n);
                });
            },
            token, buffers);
    }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return sock.async_write_some(buffers, std::forward<Token>(token));
    }

private:
    boost::asio::ip::tcp::socket sock;
    std::vector<std::uint8_t> replay;
    std::size_t replayed = 0;
};

}  // namespace fernway::server
