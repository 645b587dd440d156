/*
 * Runs a request and answer loop on each accepted socket. acceptClients passes sockets to
 * serveClient, which reads one request at a time, converts it with toApiRequest, calls Api::handle
 * and writes the result back. A request that can't be parsed leaves this loop: refusalStatus
 * chooses the answer, and drainAndClose ends the connection after it is written. All connections
 * share one Api by reference, so it must outlive their coroutines.
 */
#include "http_server.h"

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "base/log.h"
#include "envelope.h"
#include "transport/accept_loop.h"

namespace fernway::backend {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Makes co_await return the error code next to the result instead of throwing, so a lost
// connection is handled by an ordinary branch.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::uint32_t kMaxHead = 8 << 10;
constexpr std::uint64_t kMaxBody = 64 << 10;
// Set once per round in serveClient, so waiting for a request, reading it and writing its answer
// all share these 30 seconds.
constexpr auto kIdleLimit = std::chrono::seconds(30);
// After refusing a request early, what is still read of it so the answer is not lost to a reset.
constexpr std::size_t kMaxDrain = 1 << 20;
constexpr auto kDrainLimit = std::chrono::seconds(2);

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// The caller still has to add the CORS origin and keep-alive, then call prepare_payload, which
// sets the length from the body.
Response answer(unsigned version, const ApiResponse& api) {
    Response response(static_cast<http::status>(api.status), version);
    response.set(http::field::content_type, "application/json");
    response.body() = api.body;
    return response;
}

// Tells a browser which methods and headers a cross-origin call may use. A header the page sends
// has to be listed here, or the browser blocks the real request. The answer may be cached for 600
// seconds.
Response preflight(unsigned version) {
    Response response(http::status::no_content, version);
    response.set(http::field::access_control_allow_methods, "GET, POST, OPTIONS");
    response.set(http::field::access_control_allow_headers, "Authorization, Content-Type, X-Client-Version");
    response.set(http::field::access_control_max_age, "600");
    return response;
}

// The request line's path without its query: queries are not ours, and may carry anything.
std::string_view pathOf(std::string_view target) { return target.substr(0, target.find('?')); }

ApiRequest toApiRequest(const Request& request) {
    ApiRequest out{std::string(request.method_string()), std::string(pathOf(request.target())),
                   std::string(request[http::field::authorization]), std::nullopt, request.body()};
    // clientVersion stays nullopt when the header is absent, which keeps that case apart from a
    // header with an empty value. A missing Authorization header, in contrast, becomes an empty
    // string.
    if (const auto it = request.find("X-Client-Version"); it != request.end()) out.clientVersion = std::string(it->value());
    return out;
}

// Ends our side, then reads what the client is still sending, within bounds, so that it sees the
// refusal instead of a reset.
asio::awaitable<void> drainAndClose(beast::tcp_stream& stream) {
    error_code ec;
    // Only the sending side ends here. Closing the socket while unread data is waiting can make
    // TCP send a reset, and the client may then lose the answer already sent.
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    // The deadline is not renewed inside the loop, so a client that trickles bytes gets two
    // seconds in total, not per read.
    stream.expires_after(kDrainLimit);
    std::array<char, 16384> sink;
    // The total is checked before a read, so it can pass kMaxDrain by less than one 16384-byte
    // buffer.
    for (std::size_t drained = 0; drained < kMaxDrain;) {
        auto [readError, n] = co_await stream.async_read_some(asio::buffer(sink), kTuple);
        if (readError) break;
        drained += n;
    }
    stream.close();
}

// The status a request that failed to parse gets, or 0 when the connection just ended.
int refusalStatus(const error_code& ec) {
    // These mean that the peer left, went quiet too long or the operation was cancelled, so there
    // is no request to answer.
    if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == beast::error::timeout ||
        ec == asio::error::connection_reset || ec == asio::error::operation_aborted)
        return 0;
    if (ec == http::error::body_limit) return 413;
    if (ec == http::error::header_limit) return 431;
    return 400;
}

std::string_view refusalMessage(int status) {
    switch (status) {
        case 413: return "request body too large";
        case 431: return "request header too large";
        default: return "malformed request";
    }
}

asio::awaitable<void> serveClient(tcp::socket socket, Api& api) {
    beast::tcp_stream stream(std::move(socket));
    // Lives outside the loop because one read may already take in the start of the next request,
    // which the following round needs.
    beast::flat_buffer buffer;
    for (;;) {
        // A parser handles a single message, so each round makes a new one and must set both
        // limits again before reading.
        http::request_parser<http::string_body> parser;
        parser.header_limit(kMaxHead);
        parser.body_limit(kMaxBody);
        stream.expires_after(kIdleLimit);
        auto [readError, n] = co_await http::async_read(stream, buffer, parser, kTuple);
        if (readError) {
            const int status = refusalStatus(readError);
            if (status == 0) break;
            base::logf("[Backend] refused request: {} ({})", readError.message(), status);
            // The version is fixed at HTTP/1.1 because a failed parse may not have produced one.
            Response refusal = answer(11, failure(status, refusalMessage(status)));
            refusal.set(http::field::access_control_allow_origin, "*");
            refusal.keep_alive(false);
            refusal.prepare_payload();
            // The client may be gone already; the connection ends either way.
            co_await http::async_write(stream, refusal, kTuple);
            co_await drainAndClose(stream);
            co_return;
        }
        // Refers into the parser, so it is valid only until this round ends.
        const Request& request = parser.get();
        // OPTIONS is answered here for every path and never reaches the Api.
        Response response = request.method() == http::verb::options ? preflight(request.version())
                                                                     : answer(request.version(), api.handle(toApiRequest(request)));
        response.set(http::field::access_control_allow_origin, "*");
        response.keep_alive(request.keep_alive());
        response.prepare_payload();
        base::logf("[Backend] {} {} {}", std::string_view(request.method_string()), pathOf(request.target()),
                   response.result_int());
        auto [writeError, written] = co_await http::async_write(stream, response, kTuple);
        // An answer without keep-alive ends the loop, which is how a client's "Connection: close"
        // takes effect.
        if (writeError || !response.keep_alive()) break;
    }
    error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.close();
}

}  // namespace

asio::awaitable<void> acceptClients(std::shared_ptr<transport::ClosableAcceptor> acceptor, base::TaskGroup& connections,
                                    Api& api) {
    transport::AcceptSettings settings{
        .logFailure = [](const error_code& ec) { base::logf("[Backend] accept: {}", ec.message()); },
        .placement = transport::ConnectionExecutor::acceptors};
    co_await transport::acceptInto(std::move(acceptor), connections, std::move(settings),
                                   [&api](tcp::socket socket) { return serveClient(std::move(socket), api); });
}

}  // namespace fernway::backend
