// What the tunnel client's end-to-end tests share: a temporary directory with a page, local web
// servers, the reference tunnel server, a started client whose log entries are kept, curl.
#pragma once

#include <fstream>
#include <mutex>
#include <optional>

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include "client/client.h"
#include "client/standard_services.h"
#include "integration/tls/interop.h"
#include "support/child_process.h"
#include "test_config.h"

namespace fernway::client {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr const char* kUser = "27848739-7e62-4138-9fd3-098a63964b6b";
constexpr const char* kPage = "hello from a local destination\n";

struct LogEntry {
    std::string type, message, dest;
    std::int64_t up = 0, down = 0;
};

class TunnelTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(dir.path() / "page.txt") << kPage;
        web4.emplace(startHttp("127.0.0.1"));
        web6.emplace(startHttp("::1"));
    }

    // python's http.server on a free port of `bind` (a loopback address), serving the test directory.
    tls::interop::Peer startHttp(const std::string& bind) {
        const uint16_t port = test::freePort();
        const std::vector<std::string> argv{"python3", "-m", "http.server", "--bind", bind, "--directory",
                                            dir.path().string(), std::to_string(port)};
        if (bind == "127.0.0.1") return tls::interop::startPeer(argv, port, dir.path() / "http4.log");
        tls::interop::Peer peer{port, {}};
        auto child = test::ChildProcess::start(argv, dir.path() / "http6.log");
        EXPECT_TRUE(child.ok());
        if (!child) return peer;
        peer.process.emplace(std::move(*child));
        asio::io_context io;
        for (int i = 0; i < 150; ++i) {
            asio::ip::tcp::socket probe(io);
            boost::system::error_code ec;
            probe.connect({asio::ip::make_address(bind), port}, ec);
            if (!ec) return peer;
            std::this_thread::sleep_for(100ms);
        }
        ADD_FAILURE() << "no HTTP server on [" << bind << "]:" << port;
        return peer;
    }

    tls::interop::Peer startServer(const std::string& user = kUser) {
        const uint16_t port = test::freePort();
        return tls::interop::startPeer({FERNWAY_SERVER, "--listen", fmt::format("127.0.0.1:{}", port),
                                        "--latency-port", "0", "--user", user},
                                       port, dir.path() / "server.log");
    }

    config::ClientConfig configFor(uint16_t serverPort) { return testClientConfig(serverPort, kUser); }

    // Started in routing mode `mode`: "global" sends even loopback destinations through the tunnel.
    std::unique_ptr<Client> startClient(const config::ClientConfig& c, const char* mode = "global",
                                        SessionServices services = standardServices(),
                                        std::shared_ptr<reality::PinStore> pins = nullptr) {
        auto client = Client::New(c, std::move(services), std::move(pins));
        EXPECT_TRUE(client.ok()) << client.error().text();
        if (!client) return nullptr;
        EXPECT_TRUE((*client)->GetRoutingEngine().SetMode(mode).ok());
        (*client)->SetLogCallback([this](std::string_view type, std::string_view message, std::string_view dest,
                                         std::int64_t up, std::int64_t down) {
            std::lock_guard lock(logMutex);
            log.push_back({std::string(type), std::string(message), std::string(dest), up, down});
        });
        auto started = (*client)->Start();
        EXPECT_TRUE(started.ok()) << started.error().text();
        return std::move(*client);
    }

    std::vector<LogEntry> entries(const std::string& type) {
        std::lock_guard lock(logMutex);
        std::vector<LogEntry> out;
        for (const auto& e : log)
            if (e.type == type) out.push_back(e);
        return out;
    }

    // curl's body, or its failure, through the proxy at 127.0.0.1:proxyPort (or at `proxy`), with
    // curl's `options` besides.
    std::string curl(const std::string& proxyFlag, uint16_t proxyPort, const std::string& url, std::string proxy = "",
                     const std::vector<std::string>& options = {}) {
        const auto out = dir.path() / "curl.out";
        std::filesystem::remove(out);
        if (proxy.empty()) proxy = fmt::format("127.0.0.1:{}", proxyPort);
        std::vector<std::string> argv{"curl", "-sS", "--max-time", "20", proxyFlag, proxy, "-o", out.string()};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(url);
        auto rc = test::runCommand(argv, 30s);
        if (!rc.ok() || *rc != 0) return fmt::format("curl failed ({})", rc.ok() ? std::to_string(*rc) : rc.error().text());
        std::ifstream in(out);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    test::TempDir dir;
    std::optional<tls::interop::Peer> web4, web6;
    std::mutex logMutex;
    std::vector<LogEntry> log;
};


// Sends every tunnelled connection on to a next hop that none of the tests' servers knows.
inline void routeThroughUnknownExit(Client& client) {
    vless::MultihopInfo exit;
    exit.NextHopAddress = "exit.example";
    exit.NextHopPort = 8443;
    client.SetMultihopInfo(exit);
}

// v2ray's VLESS inbound over TLS on a free port, for user kUser, with a direct outbound; without
// TLS (`withTls` false) for a test that puts a TLS front of its own before it.
inline tls::interop::Peer startV2ray(const std::filesystem::path& dir, bool withTls = true) {
    tls::interop::KeyPair kp = tls::interop::makeCertificate(dir, "v2ray", {"-newkey", "ec", "-pkeyopt",
                                                                           "ec_paramgen_curve:P-256"});
    const uint16_t port = test::freePort();
    const auto configFile = dir / "v2ray.json";
    std::ofstream(configFile) << fmt::format(
        R"({{"log": {{"loglevel": "warning"}},
  "inbounds": [{{"listen": "127.0.0.1", "port": {}, "protocol": "vless",
    "settings": {{"clients": [{{"id": "{}", "level": 0}}], "decryption": "none"}},
    "streamSettings": {{"network": "tcp", "security": "{}",
      "tlsSettings": {{"serverName": "www.example.com", "alpn": ["http/1.1"],
        "certificates": [{{"certificateFile": "{}", "keyFile": "{}"}}]}}}}}}],
  "outbounds": [{{"protocol": "freedom", "settings": {{}}}}]}})",
        port, kUser, withTls ? "tls" : "none", kp.cert.string(), kp.key.string());
    return tls::interop::startPeer({"v2ray", "-config", configFile.string()}, port, dir / "v2ray.log");
}

// How the connection ended when the local application next reads from it.
inline boost::system::error_code endOf(asio::ip::tcp::socket& socket) {
    boost::system::error_code ec;
    char byte;
    socket.read_some(asio::buffer(&byte, 1), ec);
    return ec;
}

// A SOCKS5 CONNECT by hand: returns the reply code and leaves the socket open.
inline int socksConnect(asio::ip::tcp::socket& socket, uint16_t socksPort, const std::string& ipv4, uint16_t port) {
    socket.connect({asio::ip::make_address("127.0.0.1"), socksPort});
    const std::uint8_t greeting[] = {5, 1, 0};
    asio::write(socket, asio::buffer(greeting));
    std::uint8_t method[2];
    asio::read(socket, asio::buffer(method));
    const auto address = asio::ip::make_address_v4(ipv4).to_bytes();
    const std::uint8_t request[] = {5, 1, 0, 1, address[0], address[1], address[2], address[3],
                                    static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port)};
    asio::write(socket, asio::buffer(request));
    std::uint8_t reply[10];
    boost::system::error_code ec;
    asio::read(socket, asio::buffer(reply), ec);
    return ec ? -1 : reply[1];
}

}  // namespace fernway::client
