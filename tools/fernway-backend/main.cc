// fernway-backend: the development back end. It serves the operator's API that the client and
// its page call (sign-in, refresh, configuration, server list, version check, registration,
// device) from a settings file, on loopback by default. Tests and the demo run it.
#include <cstdio>
#include <filesystem>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "api.h"
#include "base/log.h"
#include "demo_settings.h"
#include "http_server.h"
#include "options.h"
#include "transport/accept_loop.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace fernway;

// Writes a new settings file and tells whoever started us how to sign in.
base::Status createSettings(const backend::Options& options) {
    // The file is saved before anything is printed, so no password is shown for an account that
    // was never stored. front() has an element because makeDemoSettings adds one account every
    // time.
    const auto demo = backend::makeDemoSettings(options);
    if (auto saved = backend::saveSettings(options.settingsFile, demo.settings); !saved) return saved;
    const auto& account = demo.settings.accounts.front();
    std::printf("demo account: %s / %s (user id %s)\n", account.username.c_str(), demo.password.c_str(),
                account.userId.c_str());
    // Output to a pipe is buffered, and the process may go on to serve for a long time. Without
    // the flush, a program reading the pipe would wait for the account line.
    std::fflush(stdout);
    return {};
}

// Opens the listening socket, then runs the event loop on this thread until a signal. Returns 2
// for an address that can't be parsed, 1 when listening fails and 0 after a stop.
int serve(const backend::Options& options, backend::Settings settings) {
    asio::io_context io;
    boost::system::error_code ec;
    // Accepts only a numeric address and looks up no names.
    const auto address = asio::ip::make_address(options.listenHost, ec);
    if (ec) {
        std::fprintf(stderr, "fernway-backend: bad listen address %s\n", options.listenHost.c_str());
        return 2;
    }
    tcp::acceptor acceptor(io);
    const tcp::endpoint endpoint(address, options.listenPort);
    // Each step runs only if the ones before it succeeded, so the single check below reports the
    // first error. The reuse option must be set before bind to have an effect on it.
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        std::fprintf(stderr, "fernway-backend: cannot listen on %s:%u: %s\n", options.listenHost.c_str(),
                     options.listenPort, ec.message().c_str());
        return 1;
    }
    if (!address.is_loopback())
        base::logf("[Backend] ⚠️ Listening on {}, not loopback: passwords and tokens cross the network in plain HTTP",
                   options.listenHost);
    // Asks the socket for its port, since a listenPort of 0 lets the system choose one. This has
    // to come before the settings and the acceptor are moved away below.
    base::logf("[Backend] Serving http://{}:{} ({} accounts, {} servers, access tokens {}s, refresh tokens {}s)",
               options.listenHost, acceptor.local_endpoint().port(), settings.accounts.size(), settings.servers.size(),
               settings.accessTtl.count(), settings.refreshTtl.count());

    backend::Api api(std::move(settings), options.settingsFile);
    base::TaskGroup connections;
    connections.spawn(io.get_executor(),
                      backend::acceptClients(std::make_shared<transport::ClosableAcceptor>(std::move(acceptor)),
                                             connections, api));
    asio::signal_set signals(io, SIGINT, SIGTERM);
    // Stopping makes run() return without waiting for open connections or answers still being
    // written.
    signals.async_wait([&](auto, int) {
        base::logf("[Backend] Stopping");
        io.stop();
    });
    io.run();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool help = false;
    auto options = backend::parseOptions(argc, argv, help);
    // Checked before the result, because the options returned with help may lack a settings file.
    if (help) {
        std::fputs(backend::kUsage, stdout);
        return 0;
    }
    if (!options) {
        std::fprintf(stderr, "fernway-backend: %s\n%s", options.error().text().c_str(), backend::kUsage);
        return 2;
    }
    const bool exists = std::filesystem::exists(options->settingsFile);
    // --init never replaces an existing file, which would lose its accounts.
    if (options->init && exists) {
        std::fprintf(stderr, "fernway-backend: %s already exists\n", options->settingsFile.c_str());
        return 1;
    }
    // Without --init a missing file is created too, and the program carries on to serve from it.
    if (!exists) {
        if (auto created = createSettings(*options); !created) {
            std::fprintf(stderr, "fernway-backend: %s\n", created.error().text().c_str());
            return 1;
        }
        if (options->init) return 0;
    }
    // A file created just now is read back as well, so both cases go through the same decoding.
    auto settings = backend::loadSettings(options->settingsFile);
    if (!settings) {
        std::fprintf(stderr, "fernway-backend: %s\n", settings.error().text().c_str());
        return 1;
    }
    if (options->printUserIds) {
        for (const auto& account : settings->accounts)
            if (!account.banned) std::printf("%s\n", account.userId.c_str());
        return 0;
    }
    // For a new file the server values are already in place from makeDemoSettings. The token
    // lifetimes and accepted versions are not, and take effect only here.
    backend::applyOverrides(*options, *settings);
    return serve(*options, std::move(*settings));
}
