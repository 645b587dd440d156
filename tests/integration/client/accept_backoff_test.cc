// Out of descriptors, accept fails at once for as long as connections wait in the backlog. The
// headless client runs in its own process with a small descriptor limit, so that exhausting it
// touches nothing of the test's own.
#include "tunnel_fixture.h"

namespace fernway::client {
namespace {

std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

TEST_F(TunnelTest, OutOfDescriptorsTheAcceptLoopBacksOffAndServesAgainAfterwards) {
    const uint16_t socks = test::freePort();
    auto c = configFor(test::freePort());  // no server is needed: nothing is tunnelled
    c.LocalSocks5 = fmt::format("127.0.0.1:{}", socks);
    const auto configFile = dir.path() / "client.yaml";
    std::ofstream(configFile) << config::MarshalYAML(c);
    // UndefinedBehaviorSanitizer checks a new dynamic type by probing the vtable's memory through a
    // pipe; out of descriptors it cannot make one and reports sound objects as having an invalid
    // vptr. That one check is silenced in this child; every other check stays on.
    const auto suppressions = dir.path() / "ubsan.supp";
    std::ofstream(suppressions) << "vptr_check:*\n";
    auto cli = tls::interop::startPeer({"env", "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=" +
                                                   suppressions.string(),
                                        "prlimit", "--nofile=64", FERNWAY_CLI, "run", configFile.string()},
                                       socks, dir.path() / "cli.log");
    ASSERT_TRUE(cli.process);

    // Connections that say nothing: each holds a descriptor of the client's until its handshake
    // deadline, and the ones beyond the limit wait in the backlog.
    asio::io_context io;
    std::vector<asio::ip::tcp::socket> held;
    for (int i = 0; i < 100; ++i) {
        held.emplace_back(io);
        held.back().connect({asio::ip::make_address("127.0.0.1"), socks});
    }
    std::this_thread::sleep_for(3s);
    const std::string exhausted = cli.process->output();
    const std::size_t errors = countOf(exhausted, "Accept error: Too many open files");
    EXPECT_GT(errors, 0u) << "the limit was never reached:\n" << exhausted;
    // Pauses of 0.1, 0.2, 0.4, 0.8 and then 1 s: a handful of lines, not thousands.
    EXPECT_LE(errors, 10u) << "the accept loop spins";

    held.clear();
    // Once descriptors are free again, a new application is served within the longest pause.
    bool served = false;
    for (int attempt = 0; attempt < 50 && !served; ++attempt) {
        asio::ip::tcp::socket socket(io);
        boost::system::error_code ec;
        socket.connect({asio::ip::make_address("127.0.0.1"), socks}, ec);
        const std::uint8_t greeting[] = {5, 1, 0};
        if (!ec) asio::write(socket, asio::buffer(greeting), ec);
        if (!ec) {
            // A connection still waiting in the backlog gets no answer: wait for it a short while only.
            const ::timeval wait{2, 0};
            ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            std::uint8_t method[2] = {};
            const auto n = ::recv(socket.native_handle(), method, sizeof method, MSG_WAITALL);
            served = n == 2 && method[0] == 5 && method[1] == 0;
        }
        if (!served) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(served) << cli.process->output();
    ASSERT_TRUE(cli.process->running()) << cli.process->output();
    kill(cli.process->pid(), SIGINT);
    for (int i = 0; i < 100 && cli.process->running(); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(cli.process->exitCode(), 0) << cli.process->output();
}

}  // namespace
}  // namespace fernway::client
