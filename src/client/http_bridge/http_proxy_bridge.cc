/*
 * Opens a loopback listener and hands each accepted socket to serveBridgeConnection, along with
 * the SOCKS5 address, the deadline and the stop token. Start binds and then spawns the accept loop
 * into a task group that the loop co-owns; Stop closes the listener and waits on that same group
 * for a limited time. The running flag, listener and bound port are shared between callers under
 * one reader-writer lock.
 */
#include "client/http_bridge/http_proxy_bridge.h"

#include <charconv>

#include <boost/asio/strand.hpp>

#include "base/log.h"
#include "transport/accept_loop.h"
#include "transport/host_port.h"

namespace fernway::client {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr auto kStopLimit = std::chrono::seconds(3);

// Holds the group for the loop's life: after a Stop that timed out, the bridge may be gone.
asio::awaitable<void> acceptLoop(std::shared_ptr<transport::ClosableAcceptor> listener,
                                 std::shared_ptr<base::TaskGroup> tasks, BridgeSettings settings) {
    transport::AcceptSettings accepting{.logFailure = [](const boost::system::error_code& ec) {
        base::logf("[HTTP Bridge] Accept error: {}", ec.message());
    }};
    // The lambda may refer to settings because they are a parameter kept in this coroutine's
    // frame, which stays suspended here until acceptInto ends.
    co_await transport::acceptInto(std::move(listener), *tasks, std::move(accepting), [&settings](tcp::socket socket) {
        return serveBridgeConnection(std::move(socket), settings);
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

// Works on a local acceptor and returns it only once it is listening, so a failure leaves the
// bridge's members as they were. The host must be an IP literal: "localhost" is refused, since no
// name is looked up.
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
    // from_chars stops at the first non-digit, so "80x" parses as 80 and only the end check
    // refuses it; "70000" overflows the type and fails as out of range. "0" passes and lets the
    // system pick a port.
    if (parsed != std::errc() || end != httpPort.data() + httpPort.size()) return fail("invalid port");

    Acceptor acceptor(asio::make_strand(io));
    const tcp::endpoint endpoint(ip, port);
    acceptor.open(endpoint.protocol(), ec);
    // Each step runs only while ec is clear, so the error reported is that of the first step that
    // failed.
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
    listener = std::make_shared<transport::ClosableAcceptor>(std::move(*acceptor));
    // Read back before listenAddress is used for the log line, so a configured port "0" shows as
    // the real one. Stop does not reset it.
    boundPort = listener->localEndpoint().port();
    isRunning = true;
    base::logf("[HTTP Bridge] Starting HTTP proxy bridge on {} (forwarding to SOCKS5 {}:{})", listenAddress(),
               socks5Host, socks5Port);
    BridgeSettings settings{.socks5Address = transport::JoinHostPort(socks5Host, socks5Port),
                            .ownListeners = {listener->localEndpoint()},
                            .deadline = deadline,
                            .stop = tasks->token()};
    // When the SOCKS5 host is a name or its port does not parse, only the bridge's own endpoint is
    // listed.
    if (auto socks5 = socks5Endpoint()) settings.ownListeners.push_back(*socks5);
    tasks->spawn(listener->executor(), acceptLoop(listener, tasks, std::move(settings)));
    return {};
}

// The lock is held through the wait, so Start, GetAddress and IsRunning can block for as long as
// kStopLimit. A timeout is only logged and still returns success; a call while not running returns
// at once, which lets the destructor call this unconditionally.
base::Status HTTPProxyBridge::Stop() {
    std::unique_lock lock(mu);
    if (!isRunning) return {};
    isRunning = false;
    listener->close();
    if (tasks->waitFor(kStopLimit))
        base::logf("[HTTP Bridge] Stopped");
    else
        base::logf("[HTTP Bridge] Stop timeout");
    return {};
}

// Takes no lock itself, because Start calls it while holding mu exclusively and the mutex is not
// recursive.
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
