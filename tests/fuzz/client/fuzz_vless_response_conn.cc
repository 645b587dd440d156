// The tunnel's downward stream behind its response header, cut into pieces of a size the input
// chooses: exactly the bytes after a whole header come out, and a stream that ends before the
// header is whole gives none and fails.
#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "base/io_errors.h"
#include "client/outbound/vless_response_conn.h"
#include "support/scripted_conn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fernway;
    if (size == 0) return 0;
    const std::size_t piece = data[0] % 7 + 1;
    const std::vector<std::uint8_t> stream(data + 1, data + size);
    std::deque<test::ScriptedConn::Bytes> script;
    for (std::size_t at = 0; at < stream.size(); at += piece)
        script.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                            stream.begin() + static_cast<std::ptrdiff_t>(std::min(at + piece, stream.size())));
    auto inner = std::make_shared<test::ScriptedConn>(std::move(script), base::Error("EOF", base::endOfStream()));
    int reports = 0;
    bool headerWhole = false;
    client::VlessResponseConn conn(inner, [&](const base::Status& header) {
        ++reports;
        headerWhole = header.ok();
    });
    std::vector<std::uint8_t> payload;
    boost::asio::io_context io;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            for (;;) {
                std::uint8_t buffer[5];
                auto read = co_await conn.Read(buffer);
                if (!read) co_return;
                payload.insert(payload.end(), buffer, buffer + *read);
            }
        },
        boost::asio::detached);
    io.run();

    const bool whole = stream.size() >= 2 && stream.size() >= 2u + stream[1];
    if (reports != 1 || headerWhole != whole) std::abort();
    const std::vector<std::uint8_t> expected =
        whole ? std::vector<std::uint8_t>(stream.begin() + 2 + stream[1], stream.end()) : std::vector<std::uint8_t>{};
    if (payload != expected) std::abort();
    return 0;
}
