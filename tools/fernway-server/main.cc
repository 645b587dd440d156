// fernway-server: the reference tunnel server. It speaks what Fernway's tunnel client expects
// of a server (TLS, the VLESS request and response headers, the relay) and serves the
// latency port beside it. Tests and the demo run it on loopback.
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/ranges.h>

#include "base/log.h"
#include "options.h"
#include "reality_key.h"
#include "tls_context.h"
#include "transport/accept_backoff.h"
#include "tunnel_session.h"
#include "vod_panel.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace fernway;

constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

tcp::acceptor listen(asio::io_context& io, const std::string& host, std::uint16_t port) {
    tcp::endpoint endpoint(asio::ip::make_address(host), port);
    tcp::acceptor acceptor(io);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    return acceptor;
}

// Out of descriptors, accept fails at once until one is free: log it and wait before the next try.
asio::awaitable<void> pauseAfterFailure(const boost::system::error_code& ec, tcp::acceptor& acceptor,
                                        transport::AcceptBackoff& backoff) {
    base::logf("[Server] accept on port {}: {}", acceptor.local_endpoint().port(), ec.message());
    co_await backoff.pause(acceptor.get_executor());
}

asio::awaitable<void> acceptTunnels(tcp::acceptor& acceptor, asio::ssl::context& tls, const server::Options& options,
                                    const server::RealityServer* reality) {
    transport::AcceptBackoff backoff;
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(acceptor.get_executor()), kAsTuple);
        if (ec == asio::error::operation_aborted) co_return;
        if (ec) {
            co_await pauseAfterFailure(ec, acceptor, backoff);
            continue;
        }
        backoff.succeeded();
        auto executor = socket.get_executor();
        asio::co_spawn(executor, server::serveTunnel(std::move(socket), tls, options, reality), asio::detached);
    }
}

// Latency checks only time the TCP connect: accept, then close once the client goes away.
asio::awaitable<void> acceptLatencyChecks(tcp::acceptor& acceptor) {
    transport::AcceptBackoff backoff;
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(kAsTuple);
        if (ec == asio::error::operation_aborted) co_return;
        if (ec) {
            co_await pauseAfterFailure(ec, acceptor, backoff);
            continue;
        }
        backoff.succeeded();
        boost::system::error_code ignored;
        socket.close(ignored);
    }
}

// The vOD panel and endpoint, on a loop and thread of their own: a registration re-creates the
// tunnel device and may ask the back end, and the tunnel port must not wait for either.
class VODService {
public:
    static std::unique_ptr<VODService> start(const server::Options& options) {
        auto endpoint = server::VODEndpoint::Create({options.vod.udpPort, options.vod.endpoint});
        if (!endpoint) throw std::runtime_error("vOD: " + endpoint.error().text());
        return std::unique_ptr<VODService>(new VODService(options, std::move(*endpoint)));
    }
    ~VODService() {
        io.stop();
        thread.join();
    }
    std::uint16_t panelPort() const { return acceptor.local_endpoint().port(); }

private:
    VODService(const server::Options& options, std::unique_ptr<server::VODEndpoint> made)
        : endpoint(std::move(made)),
          panel(*endpoint, options.users,
                options.vod.backendURL.empty() ? server::TokenCheck() : server::backendTokenCheck(options.vod.backendURL)),
          acceptor(listen(io, options.vod.panelHost, options.vod.panelPort)) {
        asio::co_spawn(io, server::servePanel(acceptor, panel), asio::detached);
        thread = std::thread([this] { io.run(); });
    }

    std::unique_ptr<server::VODEndpoint> endpoint;
    server::VODPanel panel;
    asio::io_context io;
    tcp::acceptor acceptor;
    std::thread thread;
};

}  // namespace

int main(int argc, char** argv) {
    auto options = server::parseOptions(argc, argv);
    if (!options) {
        std::fprintf(stderr, "fernway-server: %s\n%s", options.error().text().c_str(), server::kUsage);
        return 2;
    }
    std::optional<server::RealityServer> reality;
    if (options->reality.enabled()) {
        auto made = server::makeRealityServer(options->reality);
        if (!made) {
            std::fprintf(stderr, "fernway-server: %s\n", made.error().text().c_str());
            return 1;
        }
        if (options->reality.printPublicKey) {
            std::printf("%s\n", made->publicKey.c_str());
            return 0;
        }
        reality.emplace(std::move(made->server));
    }
    asio::ssl::context tls(asio::ssl::context::tls_server);
    if (auto status = server::configureTls(tls, *options); !status) {
        std::fprintf(stderr, "fernway-server: %s\n", status.error().text().c_str());
        return 1;
    }

    asio::io_context io;
    try {
        tcp::acceptor tunnels = listen(io, options->listenHost, options->listenPort);
        std::optional<tcp::acceptor> latency;
        if (options->latencyPort != 0) latency.emplace(listen(io, options->listenHost, options->latencyPort));

        std::unique_ptr<VODService> vod;
        if (options->vod.enabled) {
            vod = VODService::start(*options);
            base::logf("[Server] vOD panel {}:{}, sealed WireGuard on UDP port {}, endpoint {}{}", options->vod.panelHost,
                       vod->panelPort(), options->vod.udpPort, options->vod.endpoint,
                       options->vod.backendURL.empty() ? " (tokens not checked)" : "");
        }
        asio::co_spawn(io, acceptTunnels(tunnels, tls, *options, reality ? &*reality : nullptr), asio::detached);
        if (latency) asio::co_spawn(io, acceptLatencyChecks(*latency), asio::detached);
        base::logf("[Server] tunnel port {}:{}, latency port {}, {} user(s), names: {}", options->listenHost,
                   tunnels.local_endpoint().port(), latency ? latency->local_endpoint().port() : 0,
                   options->users.size(), fmt::join(options->serverNames, ", "));
        if (reality)
            base::logf("[Server] clients must prove they know the key ({} short id(s), clocks within {} s); others {}",
                       reality->keys.shortIds.size(), reality->keys.maxTimeDiff.count(),
                       reality->fallback.empty() ? "are closed" : "are relayed to " + reality->fallback);

        asio::signal_set signals(io, SIGINT, SIGTERM);
        signals.async_wait([&](auto, int) { io.stop(); });

        std::vector<std::thread> workers;
        for (unsigned i = 1; i < options->threads; ++i) workers.emplace_back([&io] { io.run(); });
        io.run();
        for (auto& worker : workers) worker.join();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fernway-server: %s\n", e.what());
        return 1;
    }
    return 0;
}
