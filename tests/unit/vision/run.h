// Runs one coroutine of a vision test to its end on a loop of its own.
#pragma once

#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "vision/frame.h"

namespace fernway::vision::test {

template <class T>
T run(boost::asio::io_context& io, boost::asio::awaitable<T> work) {
    std::optional<T> out;
    boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await std::move(work)); },
                          [](std::exception_ptr e) {
                              if (e) std::rethrow_exception(e);
                          });
    io.restart();
    io.run();
    return std::move(*out);
}

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// One frame with `padding` bytes of 0xAA.
inline Bytes frameOf(std::uint32_t chunk, const Bytes& data, std::size_t padding) {
    Bytes out;
    appendFrame(out, chunk, data, Bytes(padding, 0xAA));
    return out;
}

}  // namespace fernway::vision::test
