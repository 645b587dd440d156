// Out of descriptors, accept fails at once for as long as connections wait in the backlog. Every
// listener of the programs runs the same accept loop; each program here runs in its own process
// with a small descriptor limit, so that exhausting it touches nothing of the test's own.
#include "tunnel_fixture.h"

namespace fernway::client {
namespace {

constexpr uint16_t kBridgePort = 8888;

std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// What a served connection gets back, read with a short wait: one still waiting in the backlog
// gets nothing.
std::string answerTo(asio::ip::tcp::socket& socket, std::string_view said, std::size_t want) {
    boost::system::error_code ec;
    asio::write(socket, asio::buffer(said), ec);
    if (ec) return {};
    const ::timeval wait{2, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string answer(want, '\0');
    const auto n = ::recv(socket.native_handle(), answer.data(), want, MSG_WAITALL);
    answer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return answer;
}

// One listener under exhaustion: the program that runs it, the port it listens on, the line a
// failed accept logs and whether a new connection is served.
struct Listener {
    const char* name;
    std::vector<std::string> argv;
    uint16_t port;
    std::string failureLine;
    std::function<bool(asio::ip::tcp::socket&)> served;
};

class AcceptBackoffTest : public TunnelTest {
protected:
    // fernway-cli serving SOCKS5 on `socks`, with the standard services (the HTTP bridge on 8888).
    std::vector<std::string> cli(uint16_t socks) {
        auto c = configFor(test::freePort());  // no server is needed: nothing is tunnelled
        c.LocalSocks5 = fmt::format("127.0.0.1:{}", socks);
        const auto configFile = dir.path() / "client.yaml";
        std::ofstream(configFile) << config::MarshalYAML(c);
        return {FERNWAY_CLI, "run", configFile.string()};
    }

    std::vector<Listener> listeners() {
        const uint16_t socks = test::freePort();
        const uint16_t tunnels = test::freePort();
        const uint16_t backend = test::freePort();
        const auto socks5Served = [](asio::ip::tcp::socket& s) {
            return answerTo(s, std::string("\x05\x01\x00", 3), 2) == std::string("\x05\x00", 2);
        };
        // The bridge refuses a request for itself at once, with an answer of its own.
        const auto bridgeServed = [](asio::ip::tcp::socket& s) {
            return answerTo(s, "GET http://127.0.0.1:8888/ HTTP/1.1\r\nHost: 127.0.0.1:8888\r\n\r\n", 9) == "HTTP/1.1 ";
        };
        // A client that speaks no TLS is dropped at once: the read ends instead of waiting.
        const auto tunnelServed = [](asio::ip::tcp::socket& s) {
            boost::system::error_code ec;
            asio::write(s, asio::buffer(std::string(512, 'x')), ec);
            const ::timeval wait{2, 0};
            ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            char byte;
            return ::recv(s.native_handle(), &byte, 1, 0) >= 0 || errno == ECONNRESET;
        };
        const auto backendServed = [](asio::ip::tcp::socket& s) {
            return answerTo(s, "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n", 9) == "HTTP/1.1 ";
        };
        return {
            {"SOCKS5 listener", cli(socks), socks, "Accept error: Too many open files", socks5Served},
            {"HTTP bridge", cli(socks), kBridgePort, "[HTTP Bridge] Accept error: Too many open files", bridgeServed},
            {"tunnel server",
             {FERNWAY_SERVER, "--listen", fmt::format("127.0.0.1:{}", tunnels), "--latency-port", "0", "--user", kUser},
             tunnels,
             fmt::format("[Server] accept on port {}: Too many open files", tunnels),
             tunnelServed},
            {"back end",
             {FERNWAY_BACKEND, "--settings", (dir.path() / "backend.json").string(), "--listen",
              fmt::format("127.0.0.1:{}", backend)},
             backend,
             "[Backend] accept: Too many open files",
             backendServed},
        };
    }
};

TEST_F(AcceptBackoffTest, OutOfDescriptorsEveryListenerBacksOffAndServesAgainAfterwards) {
    // UndefinedBehaviorSanitizer checks a new dynamic type by probing the vtable's memory through a
    // pipe; out of descriptors it cannot make one and reports sound objects as having an invalid
    // vptr. That one check is silenced in these children; every other check stays on.
    const auto suppressions = dir.path() / "ubsan.supp";
    std::ofstream(suppressions) << "vptr_check:*\n";
    for (const auto& listener : listeners()) {
        SCOPED_TRACE(listener.name);
        std::vector<std::string> argv{"env",
                                      "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=" +
                                          suppressions.string(),
                                      "prlimit", "--nofile=64"};
        argv.insert(argv.end(), listener.argv.begin(), listener.argv.end());
        auto peer = tls::interop::startPeer(argv, listener.port, dir.path() / fmt::format("{}.log", listener.port));
        ASSERT_TRUE(peer.process);

        // Connections that say nothing: each holds a descriptor until the program's own deadline,
        // and the ones beyond the limit wait in the backlog.
        asio::io_context io;
        std::vector<asio::ip::tcp::socket> held;
        for (int i = 0; i < 100; ++i) {
            held.emplace_back(io);
            held.back().connect({asio::ip::make_address("127.0.0.1"), listener.port});
        }
        std::this_thread::sleep_for(3s);
        const std::string exhausted = peer.process->output();
        const std::size_t errors = countOf(exhausted, listener.failureLine);
        EXPECT_GT(errors, 0u) << "the limit was never reached:\n" << exhausted;
        // Pauses of 0.1, 0.2, 0.4, 0.8 and then 1 s: a handful of lines, not thousands.
        EXPECT_LE(errors, 10u) << "the accept loop spins";

        held.clear();
        // Once descriptors are free again, a new connection is served within the longest pause.
        bool served = false;
        for (int attempt = 0; attempt < 50 && !served; ++attempt) {
            asio::ip::tcp::socket socket(io);
            boost::system::error_code ec;
            socket.connect({asio::ip::make_address("127.0.0.1"), listener.port}, ec);
            served = !ec && listener.served(socket);
            if (!served) std::this_thread::sleep_for(100ms);
        }
        EXPECT_TRUE(served) << peer.process->output();
        ASSERT_TRUE(peer.process->running()) << peer.process->output();
        kill(peer.process->pid(), SIGINT);
        for (int i = 0; i < 100 && peer.process->running(); ++i) std::this_thread::sleep_for(50ms);
        EXPECT_EQ(peer.process->exitCode(), 0) << peer.process->output();
    }
}

}  // namespace
}  // namespace fernway::client
