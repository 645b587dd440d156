// What the reference tunnel server refuses or gives up on, seen through the client.
#include "tunnel_fixture.h"

namespace fernway::client {
namespace {

// The server's log once it holds `text`, or what it held after `patience`.
std::string serverLogWith(tls::interop::Peer& server, const std::string& text, std::chrono::seconds patience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    std::string output = server.process->output();
    while (output.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(100ms);
        output = server.process->output();
    }
    return output;
}

TEST_F(TunnelTest, TheReferenceServerRefusesMultiHopRequestsInsteadOfCarryingThem) {
    auto server = startServer();
    auto client = startClient(configFor(server.port));
    ASSERT_TRUE(client);
    routeThroughUnknownExit(*client);
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    // The refusal comes after the success reply, as the connection ending with no response header.
    EXPECT_EQ(socksConnect(socket, client->GetListener()->port(), "127.0.0.1", web4->port), 0);
    const auto ended = endOf(socket);
    EXPECT_TRUE(ended == asio::error::eof || ended == asio::error::connection_reset) << ended.message();
    EXPECT_TRUE(client->Stop().ok());
    const std::string serverLog = serverLogWith(server, "multi-hop forwarding is not supported", 5s);
    EXPECT_NE(serverLog.find("rejected 127.0.0.1: multi-hop forwarding is not supported"), std::string::npos) << serverLog;
    EXPECT_EQ(serverLog.find(fmt::format("-> 127.0.0.1:{}", web4->port)), std::string::npos) << serverLog;
}

TEST_F(TunnelTest, TheReferenceServerGivesUpOnADestinationThatNeverAnswersItsConnect) {
    // A listener whose queue is full: further connection attempts get no answer at all.
    asio::io_context io;
    asio::ip::tcp::acceptor full(io);
    full.open(asio::ip::tcp::v4());
    full.bind({asio::ip::make_address("127.0.0.1"), 0});
    full.listen(0);
    const asio::ip::tcp::endpoint target = full.local_endpoint();
    std::vector<asio::ip::tcp::socket> fillers;
    for (int i = 0; i < 4; ++i) {
        fillers.emplace_back(io);
        fillers.back().async_connect(target, [](boost::system::error_code) {});
    }
    io.run_for(200ms);

    auto server = startServer();
    auto client = startClient(configFor(server.port));
    ASSERT_TRUE(client);
    asio::ip::tcp::socket socket(io);
    EXPECT_EQ(socksConnect(socket, client->GetListener()->port(), "127.0.0.1", target.port()), 0);
    const std::string unreachable = fmt::format("cannot reach 127.0.0.1:{}", target.port());
    const std::string serverLog = serverLogWith(server, unreachable, 30s);
    EXPECT_NE(serverLog.find(unreachable), std::string::npos) << serverLog;
    // Giving up, the server closes without a response header, and the application sees the end.
    const auto ended = endOf(socket);
    EXPECT_TRUE(ended == asio::error::eof || ended == asio::error::connection_reset) << ended.message();
    EXPECT_TRUE(client->Stop().ok());
}

}  // namespace
}  // namespace fernway::client
