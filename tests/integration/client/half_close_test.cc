// Half-closed connections through the client: an application that sends its request and ends its
// side of the stream (an HTTP/1.0 tool, `nc -N`) still gets the answer, through the tunnel and
// directly; a half-closed connection whose other way stays silent is closed after the idle limit.
#include "tunnel_fixture.h"

namespace fernway::client {
namespace {

// A destination that answers only once the request has ended: it reads to the end of the stream,
// then (unless told to stay silent) says how many bytes came and closes.
class AnswersAtEndOfRequest {
public:
    AnswersAtEndOfRequest(const std::string& address, bool silent)
        : acceptor(io, {asio::ip::make_address(address), 0}), staysSilent(silent) {
        asio::co_spawn(io, serve(), asio::detached);
        thread = std::thread([this] { io.run(); });
    }
    ~AnswersAtEndOfRequest() {
        io.stop();
        thread.join();
    }

    std::uint16_t port() const { return acceptor.local_endpoint().port(); }

private:
    asio::awaitable<void> serve() {
        for (;;) {
            auto socket = co_await acceptor.async_accept(asio::use_awaitable);
            asio::co_spawn(io, answer(std::move(socket)), asio::detached);
        }
    }
    asio::awaitable<void> answer(asio::ip::tcp::socket socket) {
        std::string request;
        auto [ec, n] = co_await asio::async_read(socket, asio::dynamic_buffer(request), asio::as_tuple(asio::use_awaitable));
        if (ec != asio::error::eof) co_return;
        if (staysSilent) {
            held.push_back(std::move(socket));  // open, silent, until the server stops
            co_return;
        }
        const std::string reply = fmt::format("got {} bytes", request.size());
        co_await asio::async_write(socket, asio::buffer(reply), asio::as_tuple(asio::use_awaitable));
    }

    asio::io_context io;
    asio::ip::tcp::acceptor acceptor;
    bool staysSilent;
    std::vector<asio::ip::tcp::socket> held;
    std::thread thread;
};

// A SOCKS5 CONNECT to an IPv4 or IPv6 address: the reply code, the socket left open.
int socksConnectTo(asio::ip::tcp::socket& socket, uint16_t socksPort, const asio::ip::address& address, uint16_t port) {
    socket.connect({asio::ip::make_address("127.0.0.1"), socksPort});
    const std::uint8_t greeting[] = {5, 1, 0};
    asio::write(socket, asio::buffer(greeting));
    std::uint8_t method[2];
    asio::read(socket, asio::buffer(method));
    std::vector<std::uint8_t> request{5, 1, 0};
    if (address.is_v4()) {
        request.push_back(1);
        for (auto b : address.to_v4().to_bytes()) request.push_back(b);
    } else {
        request.push_back(4);
        for (auto b : address.to_v6().to_bytes()) request.push_back(b);
    }
    request.push_back(static_cast<std::uint8_t>(port >> 8));
    request.push_back(static_cast<std::uint8_t>(port));
    asio::write(socket, asio::buffer(request));
    // The reply's bound address has a length of its own type, whatever the request's was.
    std::uint8_t head[4];
    boost::system::error_code ec;
    asio::read(socket, asio::buffer(head), ec);
    if (ec || (head[3] != 1 && head[3] != 4)) return -1;
    std::vector<std::uint8_t> bound(head[3] == 1 ? 4 + 2 : 16 + 2);
    asio::read(socket, asio::buffer(bound), ec);
    return ec ? -1 : head[1];
}

struct Path {
    const char* name;
    const char* mode;         // the routing mode
    const char* destination;  // 127.0.0.1 is the tunnel server's own address: it always goes through the tunnel
};
const Path kPaths[] = {
    {"through the tunnel", "global", "127.0.0.1"},
    {"direct", "direct", "::1"},
};

TEST_F(TunnelTest, AHalfClosedRequestStillGetsItsAnswer) {
    auto server = startServer();
    for (const auto& path : kPaths) {
        AnswersAtEndOfRequest destination(path.destination, false);
        auto client = startClient(configFor(server.port), path.mode);
        ASSERT_TRUE(client);
        asio::io_context io;
        asio::ip::tcp::socket socket(io);
        ASSERT_EQ(socksConnectTo(socket, client->GetListener()->port(), asio::ip::make_address(path.destination),
                                 destination.port()),
                  0)
            << path.name;
        const std::string request(100000, 'r');
        asio::write(socket, asio::buffer(request));
        socket.shutdown(asio::ip::tcp::socket::shutdown_send);

        std::string answer;
        boost::system::error_code ec;
        asio::read(socket, asio::dynamic_buffer(answer), ec);
        EXPECT_EQ(ec, asio::error::eof) << path.name << ": " << ec.message();
        EXPECT_EQ(answer, "got 100000 bytes") << path.name;
        EXPECT_TRUE(client->Stop().ok());
    }
}

TEST_F(TunnelTest, AHalfClosedConnectionWithNothingComingBackIsClosedAfterTheIdleLimit) {
    auto server = startServer();
    for (const auto& path : kPaths) {
        AnswersAtEndOfRequest destination(path.destination, true);
        auto client = Client::New(configFor(server.port), {});
        ASSERT_TRUE(client.ok());
        (*client)->SetHalfOpenIdleLimit(300ms);
        ASSERT_TRUE((*client)->GetRoutingEngine().SetMode(path.mode).ok());
        ASSERT_TRUE((*client)->Start().ok());
        asio::io_context io;
        asio::ip::tcp::socket socket(io);
        ASSERT_EQ(socksConnectTo(socket, (*client)->GetListener()->port(), asio::ip::make_address(path.destination),
                                 destination.port()),
                  0)
            << path.name;
        asio::write(socket, asio::buffer(std::string("hello")));
        socket.shutdown(asio::ip::tcp::socket::shutdown_send);

        // Without the limit this read would wait until the client stops.
        std::string answer;
        std::optional<boost::system::error_code> ended;
        asio::async_read(socket, asio::dynamic_buffer(answer), [&](boost::system::error_code ec, std::size_t) { ended = ec; });
        io.run_for(15s);
        ASSERT_TRUE(ended) << path.name << ": still open after 15 s";
        EXPECT_TRUE(*ended == asio::error::eof || *ended == asio::error::connection_reset) << path.name << ": " << ended->message();
        EXPECT_TRUE(answer.empty()) << path.name;
        EXPECT_TRUE((*client)->Stop().ok());
    }
}

}  // namespace
}  // namespace fernway::client
