// The tunnel client end to end on loopback: local applications (curl, Chromium, or a raw SOCKS5
// socket) through the client, our TLS engine and a real tunnel server, to local destinations.
#include <gmock/gmock.h>

#include "greeting_server.h"
#include "tunnel_fixture.h"

namespace fernway::client {
namespace {

TEST_F(TunnelTest, CurlReachesEveryDestinationFormThroughTheTunnel) {
    auto server = startServer();
    auto client = startClient(configFor(server.port));
    ASSERT_TRUE(client);
    const uint16_t socks = client->GetListener()->port();

    struct Case {
        const char* flag;
        std::string url;
        std::string dest;
    };
    const Case cases[] = {
        {"--socks5", fmt::format("http://127.0.0.1:{}/page.txt", web4->port), fmt::format("127.0.0.1:{}", web4->port)},
        {"--socks5", fmt::format("http://[::1]:{}/page.txt", web6->port), fmt::format("::1:{}", web6->port)},
        {"--socks5-hostname", fmt::format("http://localhost:{}/page.txt", web4->port),
         fmt::format("localhost:{}", web4->port)},
    };
    std::uint64_t sentBefore = 0, receivedBefore = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(curl(c.flag, socks, c.url), kPage) << c.url;
        // The relay's accounting lands once both directions have ended.
        std::vector<LogEntry> traffic;
        for (int i = 0; i < 100 && (traffic = entries("traffic")).size() < static_cast<std::size_t>(&c - cases + 1); ++i)
            std::this_thread::sleep_for(20ms);
        ASSERT_EQ(traffic.size(), static_cast<std::size_t>(&c - cases + 1)) << c.url;
        EXPECT_EQ(traffic.back().dest, c.dest);
        EXPECT_GT(traffic.back().up, 0);
        EXPECT_GT(traffic.back().down, static_cast<std::int64_t>(std::string(kPage).size()));
        const auto [sent, received] = client->GetStats();
        EXPECT_EQ(sent - sentBefore, static_cast<std::uint64_t>(traffic.back().up));
        EXPECT_EQ(received - receivedBefore, static_cast<std::uint64_t>(traffic.back().down));
        sentBefore = sent;
        receivedBefore = received;
    }
    EXPECT_TRUE(client->Stop().ok());
    const std::string serverLog = server.process->output();
    for (const auto& c : cases) EXPECT_NE(serverLog.find("-> " + c.dest), std::string::npos) << serverLog;
}

TEST_F(TunnelTest, RoutingDecidesDirectBlockedAndTunnelledDestinations) {
    auto server = startServer();
    auto client = startClient(configFor(server.port), "smart");
    ASSERT_TRUE(client);
    client->GetRoutingEngine().AddRule({"test-block", "domain", "blocked.localhost", "block", 200, ""});
    const uint16_t socks = client->GetListener()->port();

    // localhost is a local name: reached around the tunnel.
    EXPECT_EQ(curl("--socks5-hostname", socks, fmt::format("http://localhost:{}/page.txt", web4->port)), kPage);
    // A blocked name gets reply 1, which curl reports as a failure.
    EXPECT_NE(curl("--socks5-hostname", socks, fmt::format("http://blocked.localhost:{}/page.txt", web4->port)), kPage);
    // The server's own host skips routing and goes through the tunnel, local range or not.
    EXPECT_EQ(curl("--socks5", socks, fmt::format("http://127.0.0.1:{}/page.txt", web4->port)), kPage);
    EXPECT_TRUE(client->Stop().ok());

    std::vector<std::string> messages;
    for (const auto& e : entries("info")) messages.push_back(e.message);
    for (const auto& e : entries("error")) messages.push_back(e.message);
    auto logged = [&](const std::string& text) { return std::find(messages.begin(), messages.end(), text) != messages.end(); };
    EXPECT_TRUE(logged("Прямое подключение: localhost"));
    EXPECT_TRUE(logged("Заблокировано: blocked.localhost"));
    EXPECT_TRUE(logged("Пропуск маршрутизации для VPN сервера: 127.0.0.1"));
    const std::string serverLog = server.process->output();
    EXPECT_EQ(serverLog.find("-> localhost"), std::string::npos) << serverLog;
    EXPECT_NE(serverLog.find(fmt::format("-> 127.0.0.1:{}", web4->port)), std::string::npos) << serverLog;
}

TEST_F(TunnelTest, TheHttpBridgeCarriesPlainRequestsIntoTheTunnel) {
    auto server = startServer();
    auto client = startClient(configFor(server.port));
    ASSERT_TRUE(client);
    ASSERT_NE(client->GetHTTPBridge(), nullptr);
    ASSERT_TRUE(client->GetHTTPBridge()->IsRunning());
    EXPECT_EQ(curl("-x", 0, fmt::format("http://127.0.0.1:{}/page.txt", web4->port), client->GetHTTPBridge()->GetAddress()),
              kPage);
    EXPECT_TRUE(client->Stop().ok());
    EXPECT_FALSE(client->GetHTTPBridge()->IsRunning());
    EXPECT_NE(server.process->output().find(fmt::format("-> 127.0.0.1:{}", web4->port)), std::string::npos);
}

TEST_F(TunnelTest, AServerThatEndsWithoutAResponseHeaderEndsTheConnection) {
    // The server refuses our user and closes. The success reply has gone out with the request
    // header, so the application learns of it as its connection ending before any data.
    auto refusing = startServer("00000000-0000-0000-0000-000000000000");
    auto client = startClient(configFor(refusing.port));
    ASSERT_TRUE(client);
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    EXPECT_EQ(socksConnect(socket, client->GetListener()->port(), "127.0.0.1", web4->port), 0);
    const auto ended = endOf(socket);
    EXPECT_TRUE(ended == asio::error::eof || ended == asio::error::connection_reset) << ended.message();
    EXPECT_TRUE(client->Stop().ok());
    bool reported = false;
    for (const auto& e : entries("error"))
        reported |= e.message == "Failed to read Vless response: failed to read version: EOF";
    EXPECT_TRUE(reported);
    EXPECT_EQ(client->GetStats(), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
    EXPECT_TRUE(entries("traffic").empty());
}

TEST_F(TunnelTest, TheApplicationSpeaksBeforeTheServerHasAnswered) {
    // A TLS server that says nothing until spoken to, as a standard VLESS server holds its
    // response header back until the destination answers: the success reply must not wait for
    // it, and the application's first bytes must reach the server.
    tls::interop::KeyPair kp = tls::interop::makeCertificate(dir.path(), "silent", {"-newkey", "ec", "-pkeyopt",
                                                                                    "ec_paramgen_curve:P-256"});
    const uint16_t silentPort = test::freePort();
    auto silent = tls::interop::startPeer({"openssl", "s_server", "-quiet", "-accept", std::to_string(silentPort),
                                           "-cert", kp.cert.string(), "-key", kp.key.string()},
                                          silentPort, dir.path() / "silent.log");
    auto client = startClient(configFor(silentPort));
    ASSERT_TRUE(client);
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    ASSERT_EQ(socksConnect(socket, client->GetListener()->port(), "127.0.0.1", web4->port), 0);
    const std::string request = "GET /page.txt HTTP/1.1\r\n";
    asio::write(socket, asio::buffer(request));
    std::string received = silent.process->output();
    for (int i = 0; i < 100 && received.find(request) == std::string::npos; ++i) {
        std::this_thread::sleep_for(100ms);
        received = silent.process->output();
    }
    EXPECT_NE(received.find(request), std::string::npos) << received;
    EXPECT_TRUE(client->Stop().ok());
    // Stopping closed the connection under the wait for the header: nothing was missing.
    for (const auto& e : entries("error")) EXPECT_EQ(e.message.find("Vless response"), std::string::npos) << e.message;
}

TEST_F(TunnelTest, InteroperatesWithV2raysVlessInbound) {
    test::GreetingServer destination("greetings from the destination\n");
    auto v2ray = startV2ray(dir.path());
    for (const char* fingerprint : {"chrome", "firefox", "safari", "ios", "android", "edge"}) {
        SCOPED_TRACE(fingerprint);
        auto config = configFor(v2ray.port);
        config.Reality.Fingerprint = fingerprint;
        auto client = startClient(config);
        ASSERT_TRUE(client);
        asio::io_context io;
        asio::ip::tcp::socket socket(io);
        ASSERT_EQ(socksConnect(socket, client->GetListener()->port(), "127.0.0.1", destination.port()), 0);
        std::string greeting(31, '\0');
        asio::read(socket, asio::buffer(greeting));
        EXPECT_EQ(greeting, "greetings from the destination\n");
        asio::write(socket, asio::buffer(std::string("ping")));
        std::string echo(4, '\0');
        asio::read(socket, asio::buffer(echo));
        EXPECT_EQ(echo, "ping");
        socket.close();
        EXPECT_TRUE(client->Stop().ok());
    }
}

// An HTTPS server for www.example.com on a free loopback port, serving `dir`.
tls::interop::Peer startHttps(const std::filesystem::path& dir, const tls::interop::KeyPair& kp) {
    static constexpr const char* kServe = R"(
import functools, http.server, ssl, sys
port, directory, cert, key = sys.argv[1:]
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=directory)
server = http.server.ThreadingHTTPServer(("127.0.0.1", int(port)), handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
)";
    const uint16_t port = test::freePort();
    return tls::interop::startPeer({"python3", "-c", kServe, std::to_string(port), dir.string(), kp.cert.string(),
                                    kp.key.string()},
                                   port, dir / "https.log");
}

// A headless Chromium set up as a user's browser would be: everything through the SOCKS5 proxy,
// loopback included, so that the page really crosses the tunnel.
std::string loadInChromium(const std::filesystem::path& dir, uint16_t socksPort, const std::string& url) {
    auto browser = test::ChildProcess::start(
        {"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--ignore-certificate-errors", "--user-data-dir=" + (dir / "chromium-profile").string(),
         fmt::format("--proxy-server=socks5://127.0.0.1:{}", socksPort), "--proxy-bypass-list=<-loopback>",
         "--dump-dom", url},
        dir / "chromium.log");
    if (!browser.ok()) return browser.error().text();
    for (int i = 0; i < 600 && browser->running(); ++i) std::this_thread::sleep_for(100ms);
    return browser->output();
}

TEST_F(TunnelTest, CurlAndChromiumOverHttpAndHttpsThroughV2rayAndTheReferenceServer) {
    // Protocols where the client speaks first: the request must leave before any answer comes.
    tls::interop::KeyPair siteKey = tls::interop::makeCertificate(dir.path(), "site", {"-newkey", "ec", "-pkeyopt",
                                                                                      "ec_paramgen_curve:P-256"});
    auto https = startHttps(dir.path(), siteKey);
    auto v2ray = startV2ray(dir.path());
    auto reference = startServer();
    // The site's name is checked against its certificate while the tunnel carries 127.0.0.1.
    const std::vector<std::string> verified{"--cacert", siteKey.cert.string(), "--connect-to",
                                            fmt::format("www.example.com:{}:127.0.0.1:{}", https.port, https.port)};
    for (const auto* server : {&v2ray, &reference}) {
        SCOPED_TRACE(server == &v2ray ? "v2ray" : "reference server");
        auto client = startClient(configFor(server->port));
        ASSERT_TRUE(client);
        const uint16_t socks = client->GetListener()->port();
        const auto errorsBefore = entries("error").size();
        EXPECT_EQ(curl("--socks5-hostname", socks, fmt::format("http://127.0.0.1:{}/page.txt", web4->port)), kPage);
        EXPECT_EQ(curl("--socks5-hostname", socks, fmt::format("https://www.example.com:{}/page.txt", https.port), "",
                       verified),
                  kPage);
        EXPECT_EQ(entries("error").size(), errorsBefore);
        // Chromium also opens connections it may never use, so only its pages are checked.
        for (const auto& url : {fmt::format("http://127.0.0.1:{}/page.txt", web4->port),
                                fmt::format("https://127.0.0.1:{}/page.txt", https.port)})
            EXPECT_THAT(loadInChromium(dir.path(), socks, url), ::testing::HasSubstr(kPage)) << url;
        EXPECT_TRUE(client->Stop().ok());
    }
    std::size_t received = 0;
    for (const auto& e : entries("request")) received += e.message == "Vless response received";
    EXPECT_GE(received, 8u);
}

TEST_F(TunnelTest, StopEndsRelaysInProgress) {
    test::GreetingServer destination("hi\n");
    auto server = startServer();
    auto client = startClient(configFor(server.port));
    ASSERT_TRUE(client);
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    ASSERT_EQ(socksConnect(socket, client->GetListener()->port(), "127.0.0.1", destination.port()), 0);
    std::string greeting(3, '\0');
    asio::read(socket, asio::buffer(greeting));

    EXPECT_TRUE(client->Stop().ok());
    // The local application sees its connection end rather than hang.
    boost::system::error_code ec;
    char byte;
    socket.read_some(asio::buffer(&byte, 1), ec);
    EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
    EXPECT_EQ(entries("traffic").size(), 1u);
}

TEST_F(TunnelTest, ADestinationThatClosesEndsTheLocalConnectionAtOnce) {
    // Accepts and closes at once: the server's relay ends, and with it the tunnel connection.
    asio::io_context destinationIo;
    asio::ip::tcp::acceptor closer(destinationIo, {asio::ip::make_address("127.0.0.1"), 0});
    std::thread closing([&] {
        auto socket = closer.accept();
        socket.close();
    });
    auto server = startServer();
    auto client = startClient(configFor(server.port));
    ASSERT_TRUE(client);
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    ASSERT_EQ(socksConnect(socket, client->GetListener()->port(), "127.0.0.1", closer.local_endpoint().port()), 0);
    closing.join();
    // Still sending, the application sees its connection end instead of a half-open one.
    boost::system::error_code ec;
    const std::string chunk(64 * 1024, 'x');
    for (int i = 0; i < 200 && !ec; ++i) asio::write(socket, asio::buffer(chunk), ec);
    char byte;
    if (!ec) socket.read_some(asio::buffer(&byte, 1), ec);
    EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::broken_pipe)
        << ec.message();
    EXPECT_TRUE(client->Stop().ok());
}

TEST_F(TunnelTest, MalformedLocalRequestsEndOnlyTheirOwnConnection) {
    auto server = startServer();
    auto client = startClient(configFor(server.port));
    ASSERT_TRUE(client);
    const uint16_t socks = client->GetListener()->port();
    asio::io_context io;
    struct Case {
        std::vector<std::uint8_t> greeting, request;
    };
    const Case cases[] = {
        {{4, 1, 0}, {}},                                             // not SOCKS5
        {{5, 1, 0}, {5, 2, 0, 1, 127, 0, 0, 1, 0, 80}},              // BIND
        {{5, 1, 0}, {5, 3, 0, 1, 127, 0, 0, 1, 0, 80}},              // UDP ASSOCIATE
        {{5, 1, 0}, {5, 1, 0, 9, 127, 0, 0, 1, 0, 80}},              // unknown address type
    };
    for (const auto& c : cases) {
        asio::ip::tcp::socket socket(io);
        socket.connect({asio::ip::make_address("127.0.0.1"), socks});
        asio::write(socket, asio::buffer(c.greeting));
        std::vector<std::uint8_t> answer(2);
        boost::system::error_code ec;
        if (!c.request.empty()) {
            asio::read(socket, asio::buffer(answer), ec);
            asio::write(socket, asio::buffer(c.request), ec);
        }
        // No reply at all: the connection just ends.
        char byte;
        socket.read_some(asio::buffer(&byte, 1), ec);
        EXPECT_EQ(ec, asio::error::eof) << int(c.request.empty() ? c.greeting[0] : c.request[1]);
    }
    // The client still serves everyone else.
    EXPECT_EQ(curl("--socks5", socks, fmt::format("http://127.0.0.1:{}/page.txt", web4->port)), kPage);
    EXPECT_TRUE(client->Stop().ok());
}

TEST_F(TunnelTest, HeadlessClientServesUntilInterrupted) {
    auto server = startServer();
    const uint16_t socks = test::freePort();
    const auto configFile = dir.path() / "client.yaml";
    auto c = configFor(server.port);
    c.LocalSocks5 = fmt::format("127.0.0.1:{}", socks);
    std::ofstream(configFile) << config::MarshalYAML(c);
    auto cli = tls::interop::startPeer({FERNWAY_CLI, "run", configFile.string()}, socks, dir.path() / "cli.log");
    ASSERT_TRUE(cli.process);
    // The server's own host always goes through the tunnel.
    EXPECT_EQ(curl("--socks5", socks, fmt::format("http://127.0.0.1:{}/page.txt", web4->port)), kPage);

    kill(cli.process->pid(), SIGINT);
    for (int i = 0; i < 100 && cli.process->running(); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_FALSE(cli.process->running());
    EXPECT_EQ(cli.process->exitCode(), 0);
    const std::string output = cli.process->output();
    EXPECT_NE(output.find("SOCKS5 proxy listening on 127.0.0.1:"), std::string::npos) << output;
    EXPECT_NE(output.find("[VPN] 📊 Traffic: ↑ "), std::string::npos) << output;
    EXPECT_NE(output.find("Client stopped successfully"), std::string::npos) << output;
    EXPECT_EQ(output.find(kUser), std::string::npos) << "the user identifier is a credential";
}

}  // namespace
}  // namespace fernway::client
