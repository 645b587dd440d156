// The client's local listeners under abuse: requests that would loop back into them, descriptor
// exhaustion, applications that connect and say nothing, and a stop that does not finish.
#include <unistd.h>

#include <latch>

#include "support/log_capture.h"
#include "tunnel_fixture.h"

namespace fernway::client {
namespace {

// Fixed, unlike the ports from freePort(): these tests need 8888 to be free on the machine.
constexpr uint16_t kBridgePort = 8888;

struct Answer {
    std::string bytes;
    bool closed = false;  // the other side ended the connection within the limit
};

// What arrives on `socket` until the other side closes it, waiting at most `limit`.
Answer readUntilClosed(asio::ip::tcp::socket& socket, std::chrono::steady_clock::duration limit = 10s) {
    Answer answer;
    // With no completion condition the read goes on until an error, end of stream included, so the
    // handler does not run merely because some bytes came.
    asio::async_read(socket, asio::dynamic_buffer(answer.bytes),
                     [&answer](boost::system::error_code, std::size_t) { answer.closed = true; });
    auto& io = static_cast<asio::io_context&>(socket.get_executor().context());
    // A context that ran out of work stays stopped, and run_for would return at once without this.
    // It returns early when the read ends, otherwise at the limit.
    io.restart();
    io.run_for(limit);
    return answer;
}

// The bridge's whole answer to `request`.
std::string askBridge(const std::string& request) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), kBridgePort});
    asio::write(socket, asio::buffer(request));
    return readUntilClosed(socket).bytes;
}

std::size_t countLines(const test::LogCapture& log, std::string_view text) {
    const auto lines = log.lines();
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

TEST_F(TunnelTest, BridgeRefusesRequestsThatWouldComeBackToTheClientAndKeepsServing) {
    test::LogCapture processLog;
    auto client = startClient(configFor(test::freePort()), "smart");
    ASSERT_TRUE(client);
    const uint16_t socks = client->GetListener()->port();
    const std::string bridge = std::to_string(kBridgePort);
    // Four spellings of the bridge's own address (IPv4 loopback, name, IPv6 loopback, unspecified
    // address) and then the SOCKS5 listener, which would be a loop as well.
    const std::string targets[] = {"127.0.0.1:" + bridge, "localhost:" + bridge, "[::1]:" + bridge,
                                   "0.0.0.0:" + bridge,   "127.0.0.1:" + std::to_string(socks)};
    for (const auto& target : targets) {
        for (const auto& request : {fmt::format("GET http://{}/ HTTP/1.1\r\nHost: {}\r\n\r\n", target, target),
                                    fmt::format("CONNECT {} HTTP/1.1\r\nHost: {}\r\n\r\n", target, target)}) {
            const std::string answer = askBridge(request);
            // An empty answer fails here too: the bridge must say why it refuses, not just hang
            // up.
            EXPECT_TRUE(answer.starts_with("HTTP/1.1 508 Loop Detected\r\n")) << request << answer;
        }
        // Each target was asked for twice, by GET and by CONNECT, so at least two lines must name
        // it.
        EXPECT_GE(countLines(processLog, fmt::format("[HTTP Bridge] Refused request for {}", target)), 2u) << target;
    }
    // A name, since the server's own address (127.0.0.1) always goes to the tunnel, which is absent.
    const std::string page = fmt::format("http://localhost:{}/page.txt", web4->port);
    EXPECT_EQ(curl("--proxy", kBridgePort, page), kPage);
    EXPECT_EQ(curl("--socks5-hostname", socks, page), kPage);
}

TEST_F(TunnelTest, SilentLocalApplicationsAreCutAtTheHandshakeDeadline) {
    test::LogCapture processLog;
    auto client = Client::New(configFor(test::freePort()), {});
    ASSERT_TRUE(client.ok());
    (*client)->SetHandshakeTimeout(300ms);
    ASSERT_TRUE((*client)->Start().ok());
    struct Case {
        const char* name;
        std::vector<std::uint8_t> sent;
        std::string answer;
    };
    // The second case offers one method, 0 (no authentication). The listener accepts it with 05 00
    // and then waits for a CONNECT that never comes, so the deadline has to cover the whole
    // handshake and not just its first bytes.
    const Case cases[] = {
        {"nothing sent", {}, ""},
        {"greeting without a request", {5, 1, 0}, std::string("\x05\x00", 2)},
    };
    for (const auto& c : cases) {
        asio::io_context io;
        asio::ip::tcp::socket socket(io);
        socket.connect(*(*client)->GetListener());
        asio::write(socket, asio::buffer(c.sent));
        // The 10 s wait is far longer than the 300 ms deadline, so `closed` stays false only if
        // the client failed to cut the connection.
        const Answer answer = readUntilClosed(socket);
        EXPECT_TRUE(answer.closed) << c.name;
        EXPECT_EQ(answer.bytes, c.answer) << c.name;
    }
    // One line per case, two in all, counted over the whole log.
    EXPECT_EQ(countLines(processLog, "[VPN] SOCKS5 handshake not finished in time: closing the connection"), std::size(cases));
}

// Holds both of the session's loop threads until released, as stuck connections would.
class LoopBlocker final : public SessionService {
public:
    std::string_view name() const override { return "loop blocker"; }
    base::Status start(SessionContext& session) override {
        // Each handler occupies the thread that runs it, so two handlers are needed to block two
        // threads. They capture a plain `this`, so the blocker must outlive them.
        for (int i = 0; i < 2; ++i) asio::post(session.io, [this] { released.wait(); });
        return {};
    }
    void stop() override {}
    // One count_down opens the latch for good and releases both handlers, including one that
    // starts waiting later.
    std::latch released{1};
};

TEST_F(TunnelTest, CloseListenerFreesThePortWhileStopIsStuck) {
    // The test keeps its own reference because it has to open the latch itself at the end.
    const auto blocker = std::make_shared<LoopBlocker>();
    SessionServices services;
    services.add(blocker);
    auto client = Client::New(configFor(test::freePort()), std::move(services));
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE((*client)->Start().ok());
    const asio::ip::tcp::endpoint listener = *(*client)->GetListener();
    // Stop cannot finish while the loop threads are held, so it gets a thread of its own and the
    // test can go on.
    std::thread stopping([&] { EXPECT_TRUE((*client)->Stop().ok()); });
    (*client)->CloseListener();
    asio::io_context io;
    // Opened without binding, so that the bind below reports its error in `ec`. This constructor
    // does not set reuse_address, as the one taking an endpoint does by default.
    asio::ip::tcp::acceptor again(io, listener.protocol());
    boost::system::error_code ec;
    again.bind(listener, ec);
    // EXPECT and not ASSERT: returning here would destroy a joinable thread, which terminates the
    // process.
    EXPECT_FALSE(ec) << "port " << listener.port() << " is still held: " << ec.message();
    // Must come before the join, which would otherwise wait forever for a Stop that waits for the
    // blocked threads.
    blocker->released.count_down();
    stopping.join();
}

}  // namespace
}  // namespace fernway::client
