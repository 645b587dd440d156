// Runs one coroutine of the code under test on `io` until it ends; what it makes (a socket) stays
// usable while `io` lives.
#pragma once

#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace fernway::transport {

template <typename T>
T runOnLoop(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
    std::optional<T> result;  // co_spawn's own results must be default-constructible
    boost::asio::co_spawn(
        io, [&]() -> boost::asio::awaitable<void> { result.emplace(co_await std::move(task)); }, boost::asio::detached);
    io.restart();
    io.run();
    return std::move(*result);
}

}  // namespace fernway::transport
