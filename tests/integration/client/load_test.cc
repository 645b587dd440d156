// Many relays at once through the tunnel client, every byte checked end to end, and nothing
// left behind afterwards: no task, no descriptor.
#include <sys/resource.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <filesystem>
#include <random>

#include "greeting_server.h"
#include "tunnel_fixture.h"

namespace fernway::client {
namespace {

using namespace asio::experimental::awaitable_operators;
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

std::size_t openDescriptors() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

// Each relay gets its own bytes, so a mix-up between connections shows as well as a loss.
std::vector<std::uint8_t> payloadFor(std::uint32_t seed, std::size_t size) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

// Relays whose tunnel handshake is still under way. A thousand handshakes at once on a loaded
// two-core machine (sanitizers, a neighbouring test) can outlast the handshake deadline, which is
// not what this test is about: the relays still run all at once, their openings a few hundred at a time.
struct OpeningLimit {
    int inFlight = 0;
    static constexpr int kMost = 200;
};

// One place among the openings, held until released or destroyed.
class OpeningSlot {
public:
    explicit OpeningSlot(OpeningLimit& openings) : limit(&openings) { ++limit->inFlight; }
    ~OpeningSlot() { release(); }
    OpeningSlot(const OpeningSlot&) = delete;
    OpeningSlot& operator=(const OpeningSlot&) = delete;
    void release() {
        if (limit) --limit->inFlight;
        limit = nullptr;
    }

private:
    OpeningLimit* limit;
};

// One application: SOCKS5 CONNECT to the echo destination, then send and read back the payload
// at the same time. Returns what went wrong, or nothing.
asio::awaitable<std::optional<std::string>> echoThroughTunnel(uint16_t socks, uint16_t echoPort, std::uint32_t seed,
                                                              std::size_t size, OpeningLimit& openings) {
    asio::steady_timer wait(co_await asio::this_coro::executor);
    while (openings.inFlight >= OpeningLimit::kMost) {
        wait.expires_after(std::chrono::milliseconds(5));
        co_await wait.async_wait(kAsTuple);
    }
    OpeningSlot opening(openings);
    asio::ip::tcp::socket s(co_await asio::this_coro::executor);
    auto [connectError] = co_await s.async_connect({asio::ip::make_address("127.0.0.1"), socks}, kAsTuple);
    if (connectError) co_return "connect: " + connectError.message();
    const std::uint8_t hello[] = {5,
                                  1,
                                  0,
                                  5,
                                  1,
                                  0,
                                  1,
                                  127,
                                  0,
                                  0,
                                  1,
                                  static_cast<std::uint8_t>(echoPort >> 8),
                                  static_cast<std::uint8_t>(echoPort)};
    // Greeting and request in two writes: the front end reads them as two reads.
    co_await asio::async_write(s, asio::buffer(hello, 3), kAsTuple);
    std::uint8_t method[2];
    co_await asio::async_read(s, asio::buffer(method), kAsTuple);
    co_await asio::async_write(s, asio::buffer(hello + 3, 10), kAsTuple);
    std::uint8_t reply[10] = {};
    auto [replyError, n] = co_await asio::async_read(s, asio::buffer(reply), kAsTuple);
    if (replyError || reply[1] != 0) co_return "SOCKS5 reply " + std::to_string(reply[1]) + " " + replyError.message();
    opening.release();

    const auto sent = payloadFor(seed, size);
    std::vector<std::uint8_t> received(size);
    auto [writeError, written, readResult] = co_await (asio::async_write(s, asio::buffer(sent), kAsTuple) &&
                                                       asio::async_read(s, asio::buffer(received), kAsTuple));
    if (writeError) co_return "write: " + writeError.message();
    if (std::get<0>(readResult)) co_return "read: " + std::get<0>(readResult).message();
    if (received != sent) co_return "bytes differ";
    co_return std::nullopt;
}

TEST_F(TunnelTest, AThousandConcurrentRelaysLoseNothing) {
    constexpr int kRelays = 1000;
    constexpr std::size_t kBytes = 48 * 1024;
    test::GreetingServer echo("");
    auto server = startServer();
    const std::size_t descriptorsBefore = openDescriptors();
    auto client = startClient(configFor(server.port));
    ASSERT_TRUE(client);
    const uint16_t socks = client->GetListener()->port();

    std::vector<std::string> failures;
    int finished = 0;
    {
        asio::io_context io;
        OpeningLimit openings;
        for (int i = 0; i < kRelays; ++i) {
            // A few relays carry far more than one pooled buffer.
            const std::size_t size = i % 100 == 0 ? 16 * kBytes : kBytes + static_cast<std::size_t>(i);
            asio::co_spawn(io, echoThroughTunnel(socks, echo.port(), static_cast<std::uint32_t>(i), size, openings),
                           [&, i](std::exception_ptr fault, std::optional<std::string> failure) {
                               ++finished;
                               if (fault)
                                   failures.push_back(fmt::format("relay {}: exception", i));
                               else if (failure)
                                   failures.push_back(fmt::format("relay {}: {}", i, *failure));
                           });
        }
        io.run_for(180s);
    }
    EXPECT_EQ(finished, kRelays);
    EXPECT_TRUE(failures.empty()) << failures.size() << " failed, first: " << failures.front();

    // Totals: each relay moved its payload both ways (and nothing else, the headers aside).
    std::uint64_t expected = 0;
    for (int i = 0; i < kRelays; ++i) expected += i % 100 == 0 ? 16 * kBytes : kBytes + static_cast<std::size_t>(i);
    for (int i = 0; i < 200 && entries("traffic").size() < static_cast<std::size_t>(kRelays); ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(entries("traffic").size(), static_cast<std::size_t>(kRelays));
    EXPECT_EQ(client->GetStats(), (std::pair<std::uint64_t, std::uint64_t>{expected, expected}));

    ASSERT_TRUE(client->Stop().ok());
    client.reset();
    EXPECT_EQ(openDescriptors(), descriptorsBefore) << "descriptors left open by the client";
    std::vector<std::string> lines;
    for (const auto& e : entries("error")) lines.push_back(e.message);
    EXPECT_TRUE(lines.empty()) << lines.front();
}

}  // namespace
}  // namespace fernway::client
