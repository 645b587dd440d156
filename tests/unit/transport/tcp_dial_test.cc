// The one TCP dial: what it reaches, the words of each way it fails, its time limit and its stop.
#include "transport/tcp_dial.h"

#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/ipv6_loopback.h"
#include "support/stalled_listener.h"
#include "unit/transport/run_on_loop.h"

namespace fernway::transport {
namespace {

using namespace std::chrono_literals;

// The sockets it returns belong to this loop.
asio::io_context loop;

// The views may point into temporaries of the caller, because runOnLoop returns only when the
// coroutine has ended. The default limit keeps a dial that hangs from holding up the test for
// good.
base::Result<tcp::socket> dial(std::string_view network, std::string_view address, std::stop_token stop = {},
                               std::chrono::nanoseconds timeout = 10s) {
    return runOnLoop(loop, connectTcp(stop, network, address, timeout));
}

// Accepts on its own loop's socket; the kernel completes the handshakes without an accept.
struct Listener {
    // Port 0 lets the system choose a free port, which port() then reads back from the bound
    // socket.
    explicit Listener(const char* ip) : acceptor(io, {asio::ip::make_address(ip), 0}) {}
    std::uint16_t port() const { return acceptor.local_endpoint().port(); }
    // Declared before the acceptor, which is built on it and must be destroyed first.
    asio::io_context io;
    tcp::acceptor acceptor;
};

TEST(TcpDial, ReachesListenersByLiteralAndByNameWithNoDelay) {
    Listener v4("127.0.0.1");
    std::vector<std::pair<std::string, std::string>> targets = {
        {"tcp", fmt::format("127.0.0.1:{}", v4.port())},
        {"tcp4", fmt::format("127.0.0.1:{}", v4.port())},
        {"tcp", fmt::format("localhost:{}", v4.port())},  // whichever family the name gives first
    };
    // Lives outside the `if` so that the listener is still open when the loop below dials it. On a
    // machine without IPv6 loopback the two targets for it are left out.
    std::optional<Listener> v6;
    if (test::hasIPv6Loopback()) {
        v6.emplace("::1");
        targets.emplace_back("tcp", fmt::format("[::1]:{}", v6->port()));
        targets.emplace_back("tcp6", fmt::format("[::1]:{}", v6->port()));
    }
    for (const auto& [network, address] : targets) {
        auto socket = dial(network, address);
        ASSERT_TRUE(socket) << network << " " << address << ": " << socket.error().text();
        tcp::no_delay noDelay;
        socket->get_option(noDelay);
        EXPECT_TRUE(noDelay.value()) << address;
        EXPECT_TRUE(socket->remote_endpoint().address().is_loopback()) << address;
    }
}

TEST(TcpDial, FailuresSayWhereTheyHappened) {
    // The refused row needs a port on which nothing listens at the moment of the dial.
    const auto closed = test::freePort();
    const std::pair<std::pair<const char*, std::string>, std::string> cases[] = {
        {{"tcp", fmt::format("127.0.0.1:{}", closed)},
         fmt::format("dial tcp 127.0.0.1:{}: Connection refused", closed)},
        {{"tcp4", "[::1]:443"}, "dial tcp4 [::1]:443: lookup ::1: no suitable address"},
        {{"tcp6", "127.0.0.1:443"}, "dial tcp6 127.0.0.1:443: lookup 127.0.0.1: no suitable address"},
        {{"tcp", "no-such-host.invalid:80"},
         "dial tcp no-such-host.invalid:80: lookup no-such-host.invalid: no such host"},
        {{"tcp", "127.0.0.1"}, "dial tcp: address 127.0.0.1: missing port in address"},
        {{"tcp", "127.0.0.1:"}, "dial tcp: address 127.0.0.1:: missing port in address"},
        {{"tcp", "2001:db8::1:443"}, "dial tcp: address 2001:db8::1:443: too many colons in address"},
        {{"udp", "127.0.0.1:53"}, "dial udp: unknown network udp"},
    };
    for (const auto& [target, error] : cases) {
        auto socket = dial(target.first, target.second);
        ASSERT_FALSE(socket) << target.second;
        EXPECT_EQ(socket.error().text(), error);
    }
}

TEST(TcpDial, GivesUpAtItsTimeLimit) {
    // The connect must neither finish nor be refused here, or the dial would end before its limit
    // with another result.
    test::StalledListener stalled;
    auto socket = dial("tcp", fmt::format("127.0.0.1:{}", stalled.port()), {}, 200ms);
    ASSERT_FALSE(socket);
    EXPECT_EQ(socket.error().text(), fmt::format("dial tcp 127.0.0.1:{}: i/o timeout", stalled.port()));
}

TEST(TcpDial, AStopFromAnotherThreadEndsAHangingConnect) {
    test::StalledListener stalled;
    const auto address = fmt::format("127.0.0.1:{}", stalled.port());
    std::stop_source before;
    before.request_stop();
    std::stop_source during;
    // Declared after `during`, so it is joined before the stop source it uses goes away.
    std::jthread stopper([&] {
        std::this_thread::sleep_for(100ms);
        during.request_stop();
    });
    // The first stop is already requested when the dial begins, the second comes while the connect
    // hangs, and both must read the same. The limit of 60 s is far beyond the 100 ms of the
    // stopper, so a timeout cannot end the dial first.
    for (auto* stop : {&before, &during}) {
        auto socket = dial("tcp", address, stop->get_token(), 60s);
        ASSERT_FALSE(socket);
        EXPECT_EQ(socket.error().text(), fmt::format("dial tcp {}: operation was canceled", address));
    }
}

}  // namespace
}  // namespace fernway::transport
