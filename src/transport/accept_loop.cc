#include "transport/accept_loop.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace fernway::transport {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

tcp::endpoint boundAddress(const tcp::acceptor& acceptor) {
    boost::system::error_code ignored;
    return acceptor.local_endpoint(ignored);
}

}  // namespace

ClosableAcceptor::ClosableAcceptor(tcp::acceptor listening)
    : acceptor(std::move(listening)),
      bound(boundAddress(acceptor)),
      ownExecutor(acceptor.get_executor()),
      loop(static_cast<asio::io_context&>(asio::query(ownExecutor, asio::execution::context))) {}

void ClosableAcceptor::close() {
    std::lock_guard lock(mu);
    boost::system::error_code ignored;
    acceptor.close(ignored);
}

bool ClosableAcceptor::isOpen() const {
    std::lock_guard lock(mu);
    return acceptor.is_open();
}

asio::awaitable<std::tuple<boost::system::error_code, tcp::socket>> ClosableAcceptor::accept(
    asio::any_io_executor socketExecutor) {
    using Signature = void(boost::system::error_code, tcp::socket);
    // Started under the lock, so that a close on another thread comes wholly before or after it.
    // Named, not temporaries: g++ 12 destroys some temporaries of a co_await expression twice.
    const auto start = [this, &socketExecutor](auto handler) {
        std::lock_guard lock(mu);
        acceptor.async_accept(socketExecutor, std::move(handler));
    };
    auto token = asio::as_tuple(asio::use_awaitable);
    auto accepted = co_await asio::async_initiate<decltype(token), Signature>(start, token);
    co_return accepted;
}

}  // namespace fernway::transport
