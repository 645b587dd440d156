/*
 * Offers the blocking call on top of the asynchronous exchange. SendRequest parses the URL, builds
 * the request and passes both to send, which spawns the exchange on its own io_context next to a
 * deadline timer and runs the loop until both are done. Whichever finishes first ends the other:
 * the timer abandons the connection, the finished exchange cancels the timer.
 */
#include "backend_client/http_client.h"

#include <chrono>
#include <exception>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/string.hpp>

#include "backend_client/exchange.h"
#include "backend_client/request_head.h"
#include "backend_client/url.h"

namespace fernway::backend_client {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

base::Result<asio::ssl::context> makeTlsContext(const TlsOptions& options) {
    asio::ssl::context context(asio::ssl::context::tls_client);
    error_code ec;
    if (options.caFile.empty())
        context.set_default_verify_paths(ec);
    else
        context.load_verify_file(options.caFile, ec);
    if (ec) return base::errorf("tls: loading trusted certificates: {}", ec.message());
    // Without verify_peer a client handshake goes through even when the certificate check fails,
    // and the name set by expectPeer would have no effect.
    context.set_verify_mode(asio::ssl::verify_peer, ec);
    if (ec) return base::errorf("tls: {}", ec.message());
    return context;
}

// co_spawn wants a default-constructible result; the outcome goes through `out` instead.
asio::awaitable<void> exchangeInto(Connection& connection, const Url& url, WireRequest& wire,
                                   std::chrono::steady_clock::time_point end,
                                   std::optional<base::Result<HttpResponse>>& out) {
    out.emplace(co_await exchange(connection, url, wire, end));
}

base::Result<HttpResponse> send(const HttpRequest& request, const Url& url, WireRequest wire, const TlsOptions& tls) {
    std::optional<asio::ssl::context> tlsContext;
    if (url.tls) {
        auto context = makeTlsContext(tls);
        if (!context) return context.error();
        tlsContext.emplace(std::move(*context));
    }
    // The name lookup counts against the exchange's time and is never waited for past it.
    const auto end = std::chrono::steady_clock::now() + request.timeout;
    // A private loop per call: the timer that bounds the exchange closes everything it started.
    asio::io_context io;
    // Connection, timer and result live on this stack and the handlers hold references to them.
    // That works because io.run() below returns only when no handler is left.
    Connection connection(io, tlsContext ? &*tlsContext : nullptr);
    asio::steady_timer deadline(io, end);
    deadline.async_wait([&connection](error_code ec) {
        // A cancelled timer also calls this handler, with an error code; only a real expiry may
        // abandon the connection.
        if (!ec) connection.abandon();
    });
    std::optional<base::Result<HttpResponse>> result;
    // Cancelling the timer on completion lets io.run() return; otherwise an answer that took 50 ms
    // would hold the caller for the full timeout, 10 s by default.
    asio::co_spawn(io, exchangeInto(connection, url, wire, end, result),
                   [&](std::exception_ptr) { deadline.cancel(); });
    io.run();
    // Empty when the exchange threw: exchangeInto then never reaches its emplace, and the
    // completion handler drops the exception.
    if (!result) return base::errorf("internal error");
    return std::move(*result);
}

}  // namespace

std::string HttpResponse::header(std::string_view name) const {
    // A missing header and one with an empty value give the same answer, an empty string.
    for (const auto& [key, value] : headers)
        if (boost::beast::iequals(key, name)) return value;
    return {};
}

base::Result<HttpResponse> SendRequest(const HttpRequest& request) { return SendRequest(request, TlsOptions{}); }

base::Result<HttpResponse> SendRequest(const HttpRequest& request, const TlsOptions& tls) {
    auto context = [&](base::Error cause) { return base::wrapf(std::move(cause), "{} {}", request.method, request.url); };
    auto url = parseUrl(request.url);
    if (!url) return context(url.error());
    // Both checks come before send, so a malformed URL or header fails without any network
    // traffic.
    auto wire = buildRequest(request, *url);
    if (!wire) return context(wire.error());
    auto response = send(request, *url, std::move(*wire), tls);
    if (!response) return context(response.error());
    return response;
}

}  // namespace fernway::backend_client
