#include "client/http_bridge/http_proxy_bridge.h"

#include <charconv>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.h"
#include "transport/accept_backoff.h"
#include "transport/host_port.h"

namespace fernway::client {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr auto kStopLimit = std::chrono::seconds(3);

asio::awaitable<void> acceptLoop(std::shared_ptr<tcp::acceptor> listener, std::shared_ptr<base::TaskGroup> tasks,
                                 BridgeSettings settings) {
    auto& io = static_cast<asio::io_context&>(listener->get_executor().context());
    transport::AcceptBackoff backoff;
    while (!settings.stop.stop_requested()) {
        auto [ec, socket] = co_await listener->async_accept(asio::make_strand(io), asio::as_tuple(asio::use_awaitable));
        if (ec) {
            if (settings.stop.stop_requested() || !listener->is_open()) break;
            base::logf("[HTTP Bridge] Accept error: {}", ec.message());
            co_await backoff.pause(listener->get_executor());
            continue;
        }
        backoff.succeeded();
        auto executor = socket.get_executor();
        tasks->spawn(executor, serveBridgeConnection(std::move(socket), settings));
    }
}

// The accept task owns the listener's strand; closing there ends its pending accept.
void closeAcceptor(std::shared_ptr<tcp::acceptor> listener) {
    auto executor = listener->get_executor();
    asio::post(executor, [listener = std::move(listener)] {
        boost::system::error_code ignored;
        listener->close(ignored);
    });
}

}  // namespace

HTTPProxyBridge::HTTPProxyBridge(asio::io_context& context, std::string socksHost, std::string socksPort,
                                 std::string listenHost, std::string listenPort, std::stop_token cancel,
                                 std::chrono::steady_clock::duration requestDeadline)
    : io(context),
      socks5Host(std::move(socksHost)),
      socks5Port(std::move(socksPort)),
      httpHost(std::move(listenHost)),
      httpPort(std::move(listenPort)),
      deadline(requestDeadline),
      tasks(std::make_shared<base::TaskGroup>(std::move(cancel))) {}

HTTPProxyBridge::~HTTPProxyBridge() { (void)Stop(); }

base::Result<HTTPProxyBridge::Acceptor> HTTPProxyBridge::listen() const {
    const std::string address = transport::JoinHostPort(httpHost, httpPort);
    const auto fail = [&](std::string_view why, boost::system::error_code ec = {}) {
        return base::wrapf(base::Error(fmt::format("listen tcp {}: {}", address, why), ec),
                           "failed to start HTTP proxy bridge");
    };
    boost::system::error_code ec;
    const auto ip = asio::ip::make_address(httpHost, ec);
    if (ec) return fail("invalid IP address");
    // Anything else on this machine's network could use the session's tunnel.
    if (!ip.is_loopback()) return fail("not a loopback address");
    unsigned short port = 0;
    const auto [end, parsed] = std::from_chars(httpPort.data(), httpPort.data() + httpPort.size(), port);
    if (parsed != std::errc() || end != httpPort.data() + httpPort.size()) return fail("invalid port");

    Acceptor acceptor(asio::make_strand(io));
    const tcp::endpoint endpoint(ip, port);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(Acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail(ec.message(), ec);
    return acceptor;
}

std::optional<tcp::endpoint> HTTPProxyBridge::socks5Endpoint() const {
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(socks5Host, ec);
    const auto port = transport::ParsePort(socks5Port);
    if (ec || !port) return std::nullopt;
    return tcp::endpoint(address, *port);
}

base::Status HTTPProxyBridge::Start() {
    std::unique_lock lock(mu);
    if (isRunning) return base::errorf("HTTP proxy bridge is already running");
    auto acceptor = listen();
    if (!acceptor) return acceptor.error();
    boundPort = acceptor->local_endpoint().port();
    listener = std::make_shared<Acceptor>(std::move(*acceptor));
    isRunning = true;
    base::logf("[HTTP Bridge] Starting HTTP proxy bridge on {} (forwarding to SOCKS5 {}:{})", listenAddress(),
               socks5Host, socks5Port);
    BridgeSettings settings{.socks5Address = transport::JoinHostPort(socks5Host, socks5Port),
                            .ownListeners = {listener->local_endpoint()},
                            .deadline = deadline,
                            .stop = tasks->token()};
    if (auto socks5 = socks5Endpoint()) settings.ownListeners.push_back(*socks5);
    tasks->spawn(listener->get_executor(), acceptLoop(listener, tasks, std::move(settings)));
    closeOnCancel.emplace(tasks->token(), [listener = listener] { closeAcceptor(listener); });
    return {};
}

base::Status HTTPProxyBridge::Stop() {
    std::unique_lock lock(mu);
    if (!isRunning) return {};
    isRunning = false;
    closeOnCancel.reset();
    closeAcceptor(listener);
    if (tasks->waitFor(kStopLimit))
        base::logf("[HTTP Bridge] Stopped");
    else
        base::logf("[HTTP Bridge] Stop timeout");
    return {};
}

std::string HTTPProxyBridge::listenAddress() const {
    return transport::JoinHostPort(httpHost, boundPort ? std::to_string(*boundPort) : httpPort);
}

std::string HTTPProxyBridge::GetAddress() const {
    std::shared_lock lock(mu);
    return listenAddress();
}

bool HTTPProxyBridge::IsRunning() const {
    std::shared_lock lock(mu);
    return isRunning;
}

}  // namespace fernway::client
