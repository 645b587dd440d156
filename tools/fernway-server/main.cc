// fernway-server: the reference tunnel server. It speaks what Fernway's tunnel client expects
// of a server (TLS, the VLESS request and response headers, the relay) and serves the
// latency port beside it. Tests and the demo run it on loopback.
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <fmt/ranges.h>

#include "base/log.h"
#include "options.h"
#include "reality_key.h"
#include "tls_context.h"
#include "transport/accept_loop.h"
#include "transport/host_port.h"
#include "tunnel_session.h"
#include "vod_panel.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace fernway;

tcp::acceptor listen(asio::io_context& io, const std::string& host, std::uint16_t port) {
    tcp::endpoint endpoint(asio::ip::make_address(host), port);
    tcp::acceptor acceptor(io);
    acceptor.open(endpoint.protocol());
    // Must be set before bind to count: it lets a restarted server take the port while connections
    // of the last run still linger in TIME_WAIT.
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    return acceptor;
}

std::shared_ptr<transport::ClosableAcceptor> closable(tcp::acceptor acceptor) {
    return std::make_shared<transport::ClosableAcceptor>(std::move(acceptor));
}

// Out of descriptors, accept fails at once until one is free: say so before the pause.
transport::AcceptSettings acceptSettings(const transport::ClosableAcceptor& acceptor,
                                         transport::ConnectionExecutor placement) {
    return {.logFailure =
                [port = acceptor.localEndpoint().port()](const boost::system::error_code& ec) {
                    base::logf("[Server] accept on port {}: {}", port, ec.message());
                },
            .placement = placement};
}

// The coroutine holds connections, tls and options by reference and reality by pointer, so all
// four must outlive it. A null reality means that no key proof was set up.
asio::awaitable<void> acceptTunnels(std::shared_ptr<transport::ClosableAcceptor> acceptor, base::TaskGroup& connections,
                                    asio::ssl::context& tls, const server::Options& options,
                                    const server::RealityServer* reality) {
    // The settings read the port from the acceptor, so they are built before it is moved away.
    // Within the call below, the order of the two would be unspecified.
    auto settings = acceptSettings(*acceptor, transport::ConnectionExecutor::ownStrand);
    co_await transport::acceptInto(std::move(acceptor), connections, std::move(settings),
                                   [&tls, &options, reality](tcp::socket socket) {
                                       return server::serveTunnel(std::move(socket), tls, options, reality);
                                   });
}

// Latency checks only time the TCP connect: accept, then close once the client goes away.
asio::awaitable<void> closeAtOnce(tcp::socket socket) {
    // The error_code overload keeps a failed close from throwing; nothing is read or written
    // before it.
    boost::system::error_code ignored;
    socket.close(ignored);
    co_return;
}

asio::awaitable<void> acceptLatencyChecks(std::shared_ptr<transport::ClosableAcceptor> acceptor,
                                          base::TaskGroup& connections) {
    // Handling a check never suspends, so it needs no strand and stays on the executor of the
    // acceptors.
    auto settings = acceptSettings(*acceptor, transport::ConnectionExecutor::acceptors);
    co_await transport::acceptInto(std::move(acceptor), connections, std::move(settings), closeAtOnce);
}

// The vOD panel and endpoint, on a loop and thread of their own: a registration re-creates the
// tunnel device and may ask the back end, and the tunnel port must not wait for either.
class VODService {
public:
    static std::unique_ptr<VODService> start(const server::Options& options) {
        // An error turns into an exception that main's try block reports, before any tunnel is
        // accepted.
        auto endpoint = server::VODEndpoint::Create({options.vod.udpPort, options.vod.endpoint});
        if (!endpoint) throw std::runtime_error("vOD: " + endpoint.error().text());
        return std::unique_ptr<VODService>(new VODService(options, std::move(*endpoint)));
    }
    ~VODService() {
        // Stopping makes run() return, and the join must come before the members go: until then
        // the thread may still use io, the panel and the acceptor. Destroying a std::thread that
        // is still joinable would end the process.
        io.stop();
        thread.join();
    }
    std::uint16_t panelPort() const { return acceptor->localEndpoint().port(); }

private:
    // Members are built in declaration order: the panel refers to *endpoint and the acceptor to
    // io, so both must stay declared ahead of their users.
    VODService(const server::Options& options, std::unique_ptr<server::VODEndpoint> made)
        : endpoint(std::move(made)),
          panel(*endpoint, options.users,
                options.vod.backendURL.empty() ? server::TokenCheck()
                                               : server::backendTokenCheck(options.vod.backendURL)),
          acceptor(closable(listen(io, options.vod.panelHost, options.vod.panelPort))) {
        // The accept task is queued before the thread starts, since run() returns at once on a
        // context without work.
        connections.spawn(io.get_executor(), server::servePanel(acceptor, connections, panel));
        thread = std::thread([this] { io.run(); });
    }

    std::unique_ptr<server::VODEndpoint> endpoint;
    server::VODPanel panel;
    asio::io_context io;
    std::shared_ptr<transport::ClosableAcceptor> acceptor;
    base::TaskGroup connections;
    std::thread thread;
};

}  // namespace

int main(int argc, char** argv) {
    auto options = server::parseOptions(argc, argv);
    if (!options) {
        // Exit code 2 marks a bad command line; failures after this point give 1.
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
            // The key goes to stdout alone on its line, so a script can capture it, and the
            // program ends before opening a port.
            std::printf("%s\n", made->publicKey.c_str());
            return 0;
        }
        reality.emplace(std::move(made->server));
    }
    // Declared ahead of io, as are options and reality, so that they outlive the connection tasks
    // that refer to them.
    asio::ssl::context tls(asio::ssl::context::tls_server);
    if (auto status = server::configureTls(tls, *options); !status) {
        std::fprintf(stderr, "fernway-server: %s\n", status.error().text().c_str());
        return 1;
    }

    asio::io_context io;
    try {
        auto tunnels = closable(listen(io, options->listenHost, options->listenPort));
        std::shared_ptr<transport::ClosableAcceptor> latency;
        if (options->latencyPort != 0) latency = closable(listen(io, options->listenHost, options->latencyPort));

        std::unique_ptr<VODService> vod;
        if (options->vod.enabled) {
            vod = VODService::start(*options);
            base::logf("[Server] vOD panel {}, sealed WireGuard on UDP port {}, endpoint {}{}",
                       transport::JoinHostPort(options->vod.panelHost, vod->panelPort()), options->vod.udpPort,
                       options->vod.endpoint, options->vod.backendURL.empty() ? " (tokens not checked)" : "");
        }
        base::TaskGroup connections;
        // The accept task gets the group it runs in, since the tunnels it accepts are added to the
        // same group. reality goes as a pointer into main's optional, which must stay in place
        // while tasks run.
        connections.spawn(io.get_executor(),
                          acceptTunnels(tunnels, connections, tls, *options, reality ? &*reality : nullptr));
        if (latency) connections.spawn(io.get_executor(), acceptLatencyChecks(latency, connections));
        base::logf("[Server] tunnel port {}, latency port {}, {} user(s), names: {}",
                   transport::JoinHostPort(options->listenHost, tunnels->localEndpoint().port()),
                   latency ? latency->localEndpoint().port() : 0, options->users.size(),
                   fmt::join(options->serverNames, ", "));
        if (reality)
            base::logf("[Server] clients must prove they know the key ({} short id(s), clocks within {} s); others {}",
                       reality->keys.shortIds.size(), reality->keys.maxTimeDiff.count(),
                       reality->fallback.empty() ? "are closed" : "are relayed to " + reality->fallback);

        asio::signal_set signals(io, SIGINT, SIGTERM);
        // Stopping io makes run() return in all its threads; tunnels still open are cut off, not
        // drained.
        signals.async_wait([&](auto, int) { io.stop(); });

        std::vector<std::thread> workers;
        // Counting starts at 1 because the main thread runs io as well: --threads 4 makes three
        // workers, the default 1 makes none.
        for (unsigned i = 1; i < options->threads; ++i) workers.emplace_back([&io] { io.run(); });
        io.run();
        for (auto& worker : workers) worker.join();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fernway-server: %s\n", e.what());
        return 1;
    }
    return 0;
}
