/*
 * Serves one HTTP proxy request for one client socket, then closes. run arms the stop callback and
 * calls serve, which reads and checks the head, connects through SOCKS5 and branches: a CONNECT
 * becomes a two-way byte copy, while other requests are relayed and followed by their response.
 * The work stays on the client socket's executor, so no lock is taken. clientBuffer links the
 * stages: bytes read past the head stay in it, and tunnel or relay must send them before reading
 * the socket again.
 */
#include "client/http_bridge/bridge_connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "base/log.h"
#include "client/http_bridge/forward_request.h"
#include "client/http_bridge/loop_guard.h"
#include "transport/host_port.h"
#include "transport/io_error.h"
#include "socks5/client_handshake.h"
#include "pool/buffer_pool.h"
#include "transport/tcp_dial.h"

namespace fernway::client {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

// Operations return their error code as a value instead of throwing, so each call site has to look
// at ec itself.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr int kKeepAliveSeconds = 30;
constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";
constexpr std::string_view kLoopRefusal = "Loop detected: the request would come back to this proxy";
// Room for a request head and what a client sends right behind it; the parser's own limit
// refuses larger heads first.
constexpr std::size_t kClientBufferLimit = 2 * kMaxRequestHead;
constexpr std::size_t kSocksBufferLimit = 2 * kMaxResponseHead;

// Ends that need no log line: the client closed without sending a request, or the stop callback
// closed the socket, which aborts a pending read or makes the next one fail with bad_descriptor.
bool isQuietEnd(const error_code& ec) {
    return ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::operation_aborted ||
           ec == asio::error::bad_descriptor;
}

// Where a relayed message failed: reading it from one side or writing it to the other.
struct RelayFailure {
    error_code ec;
    // False by default, so RelayFailure{ec} reports a failed write; failed reads pass true.
    bool whileReading = false;
    explicit operator bool() const { return static_cast<bool>(ec); }
};

// Logs where relaying a "request" or "response" failed.
void logRelayFailure(const RelayFailure& failed, std::string_view message) {
    base::logf("[HTTP Bridge] Failed to {} {}: {}", failed.whileReading ? "read" : "write", message, transport::ioError(failed.ec));
}

// Must be owned by a shared_ptr, because run calls shared_from_this to keep the object alive for
// the stop callback.
class BridgeConnection : public std::enable_shared_from_this<BridgeConnection> {
public:
    BridgeConnection(tcp::socket socket, BridgeSettings bridgeSettings)
        : client(std::move(socket)), socks(client.get_executor()), settings(std::move(bridgeSettings)) {}

    asio::awaitable<void> run() {
        // The session's cancellation may fire on any thread; the streams are closed on ours.
        std::stop_callback closeOnStop(settings.stop, [self = shared_from_this()] {
            // The posted handler holds its own reference, since run may have returned by the time
            // it executes. Closing the streams makes pending operations complete with an error,
            // and that is how serve gets to its end.
            asio::post(self->client.get_executor(), [self] {
                self->client.close();
                self->socks.close();
            });
        });
        enableKeepAlive();
        co_await serve();
        client.close();
        socks.close();
    }

private:
    // Each refusal sends its answer and returns; run then closes both streams. The checks come
    // before connectSocks, so a refused request opens no connection to the SOCKS5 listener.
    asio::awaitable<void> serve() {
        http::request_parser<http::buffer_body> parser;
        limitRequestParser(parser);
        // Set once for the whole head and not renewed between reads, so a client that sends it
        // byte by byte still has to finish in time.
        client.expires_after(settings.deadline);
        if (auto [ec, n] = co_await http::async_read_header(client, clientBuffer, parser, kTuple); ec) {
            if (isQuietEnd(ec)) co_return;
            base::logf("[HTTP Bridge] Failed to read request: {}", transport::ioError(ec));
            // After a timeout the stream has already closed its socket, so there is nobody left to
            // answer.
            if (ec != beast::error::timeout) co_await sendError(400, fmt::format("Invalid request: {}", ec.message()));
            co_return;
        }
        auto& request = parser.get();
        base::logf("[HTTP Bridge] {} {}", std::string_view(request.method_string()), std::string_view(request.target()));
        // Has to run before addForwardMark below, or the bridge would find its own mark and refuse
        // every plain request.
        if (carriesForwardMark(request.base())) {
            base::logf("[HTTP Bridge] Refused request: it has come back through this bridge");
            co_await sendError(508, kLoopRefusal);
            co_return;
        }
        auto target = prepareRequest(request.base());
        if (!target) {
            base::logf("[HTTP Bridge] Refused request: {}", target.error());
            co_await sendError(400, target.error().text());
            co_return;
        }
        // Works on the address and not on the mark, so it also catches a CONNECT to one of our own
        // listeners, which carries no mark from this bridge.
        if (targetsThisClient(target->address)) {
            base::logf("[HTTP Bridge] Refused request for {}: it would come back through this bridge", target->address);
            co_await sendError(508, kLoopRefusal);
            co_return;
        }
        // A CONNECT head is consumed here and not passed on, so a mark on it would reach nobody.
        if (!target->tunnel) addForwardMark(request.base());
        // From here on the client's answer depends on the destination: the cause of a failure goes
        // to the log, and the client gets only a general 502.
        if (auto connected = co_await connectSocks(target->address); !connected) {
            base::logf("[HTTP Bridge] Failed to connect via SOCKS5: {}", connected.error());
            co_await sendError(502, "Failed to connect");
            co_return;
        }
        if (target->tunnel)
            co_await tunnel();
        else
            co_await forward(parser);
    }

    // Needs the "host:port" form that prepareRequest returns. An address that does not split, or
    // whose port does not parse, counts as not ours.
    bool targetsThisClient(const std::string& address) const {
        const auto hostPort = transport::SplitHostPort(address);
        if (!hostPort) return false;
        const auto port = transport::ParsePort(hostPort->port);
        return port && reachesListener(hostPort->host, *port, settings.ownListeners);
    }

    asio::awaitable<base::Status> connectSocks(const std::string& target) {
        // The dial gets the stop token itself, because the socket is not yet in socks and the stop
        // callback could not close it.
        auto socket = co_await transport::connectTcp(settings.stop, "tcp", settings.socks5Address, settings.dialTimeout);
        if (!socket) co_return base::wrapf(socket.error(), "failed to connect to SOCKS5");
        socks.socket() = std::move(*socket);
        // Starts the deadline for the handshake; the dial before it was bounded by dialTimeout.
        socks.expires_after(settings.deadline);
        co_return co_await socks5::socks5Connect(socks, target);
    }

    asio::awaitable<void> tunnel() {
        // Sent only after connectSocks has succeeded, so a client that sees the 200 can start
        // talking to its target at once.
        if (auto [ec, n] = co_await asio::async_write(client, asio::buffer(kEstablished), kTuple); ec) {
            base::logf("[HTTP Bridge] Failed to send CONNECT response: {}", transport::ioError(ec));
            co_return;
        }
        // A tunnel may be quiet for as long as its two ends like. Without these calls the
        // deadlines set for the request head and the SOCKS5 handshake would still apply and cut
        // it.
        client.expires_never();
        socks.expires_never();
        // A client may send its first bytes (a TLS ClientHello) without waiting for the 200.
        if (clientBuffer.size() > 0) {
            // Must go out before the copying starts, or these bytes would be lost or arrive after
            // later ones.
            auto [ec, n] = co_await asio::async_write(socks, clientBuffer.data(), kTuple);
            if (ec) co_return;
            clientBuffer.consume(n);
        }
        // Completes when both directions have. If the client ends first, copy(client, socks)
        // closes socks; that ends the read in copy(socks, client), which closes client in turn.
        co_await (copy(client, socks) && copy(socks, client));
    }

    // Carries bytes unchanged until either side ends, then closes the side written to, which
    // ends the other direction too.
    static asio::awaitable<void> copy(beast::tcp_stream& from, beast::tcp_stream& to) {
        pool::Lease buffer;
        for (;;) {
            auto [readError, n] = co_await from.async_read_some(asio::buffer(buffer.data(), buffer.size()), kTuple);
            // Bytes are written before the read error is looked at, so data that comes with an
            // error still gets through.
            if (n > 0) {
                auto [writeError, written] = co_await asio::async_write(to, asio::buffer(buffer.data(), n), kTuple);
                if (writeError) break;
            }
            if (readError) break;
        }
        to.close();
    }

    // Sends the complete request before it reads any response. One response is relayed and the
    // method returns, so a second request on the same connection is not served.
    asio::awaitable<void> forward(http::request_parser<http::buffer_body>& requestParser) {
        if (auto failed = co_await relay(client, clientBuffer, requestParser, socks)) {
            logRelayFailure(failed, "request");
            co_return;
        }
        const bool isHead = requestParser.get().method() == http::verb::head;
        // Lives outside the loop because a read may take in bytes beyond one head: after an
        // interim answer it can already hold the start of the final one. The parser handles a
        // single message and is made anew each time.
        beast::flat_buffer socksBuffer(kSocksBufferLimit);
        for (;;) {
            http::response_parser<http::buffer_body> parser;
            parser.header_limit(kMaxResponseHead);
            // Beast's default limit for response bodies would otherwise make the parser refuse
            // large downloads by their announced length.
            parser.body_limit(boost::none);
            // The answer to HEAD may announce a Content-Length but carries no body. With skip the
            // parser is done after the head and relay returns; without it, relay would wait for
            // bytes that do not come.
            parser.skip(isHead);
            socks.expires_after(settings.deadline);
            if (auto [ec, n] = co_await http::async_read_header(socks, socksBuffer, parser, kTuple); ec) {
                base::logf("[HTTP Bridge] Failed to read response: {}", transport::ioError(ec));
                co_return;
            }
            auto& response = parser.get();
            const unsigned status = response.result_int();
            // Interim answers (100 Continue) go through as they are; the final one follows.
            if (status >= 100 && status < 200 && status != 101) {
                std::ostringstream head;
                head << response.base();
                client.expires_after(settings.deadline);
                // The string from head.str() is a temporary that lives until the whole co_await
                // expression ends, so the buffer stays valid during the write.
                if (auto [ec, n] = co_await asio::async_write(client, asio::buffer(head.str()), kTuple); ec) {
                    base::logf("[HTTP Bridge] Failed to write response: {}", transport::ioError(ec));
                    co_return;
                }
                continue;
            }
            // Must come before closeAfterThisMessage, since it erases the Connection field that
            // the latter sets.
            dropHopByHopFields(response.base());
            closeAfterThisMessage(response.base());
            if (auto failed = co_await relay(socks, socksBuffer, parser, client)) logRelayFailure(failed, "response");
            co_return;
        }
    }

    // Writes the (already rewritten) head that `parser` holds to `output`, then the body. Every
    // read and write gets the idle deadline anew, so a long download is not cut while it moves.
    template <bool isRequest>
    asio::awaitable<RelayFailure> relay(beast::tcp_stream& input, beast::flat_buffer& inputBuffer,
                                        http::parser<isRequest, http::buffer_body>& parser, beast::tcp_stream& output) {
        // Used for the head alone, except with a chunked request, where relayFramedBody goes on
        // with the same serializer.
        http::serializer<isRequest, http::buffer_body> serializer(parser.get());
        output.expires_after(settings.deadline);
        if (auto [ec, n] = co_await http::async_write_header(output, serializer, kTuple); ec) co_return RelayFailure{ec};
        // True for messages without a body, such as a plain GET, a 204, a Content-Length of 0 or
        // the answer to HEAD.
        if (parser.is_done()) co_return RelayFailure{};
        // A chunked request ends only where its framing says; the response comes after it.
        if (isRequest && parser.chunked()) co_return co_await relayFramedBody(input, inputBuffer, parser, serializer, output);
        // Otherwise the body's bytes go through as they are: they end at the announced length,
        // or (a response, chunked or not) when the destination closes, which it does since
        // every forwarded request asks for "Connection: close".
        co_return co_await relayRawBody(input, inputBuffer, parser.content_length(), output);
    }

    asio::awaitable<RelayFailure> relayRawBody(beast::tcp_stream& input, beast::flat_buffer& inputBuffer,
                                               boost::optional<std::uint64_t> length, beast::tcp_stream& output) {
        // Without a length the maximum stands for "until the other side closes". With a length of
        // 10 and 4 bytes already buffered, the first write sends 4, left becomes 6, and the loop
        // reads at most 6 more.
        std::uint64_t left = length.value_or(std::numeric_limits<std::uint64_t>::max());
        if (const auto buffered = std::min<std::uint64_t>(inputBuffer.size(), left); buffered > 0) {
            output.expires_after(settings.deadline);
            // Limited to `buffered`, so anything the sender put behind the announced body is not
            // passed on.
            auto [ec, n] = co_await asio::async_write(output, asio::buffer(inputBuffer.data(), buffered), kTuple);
            if (ec) co_return RelayFailure{ec};
            inputBuffer.consume(buffered);
            left -= buffered;
        }
        pool::Lease buffer;
        while (left > 0) {
            input.expires_after(settings.deadline);
            // Reading no more than `left` keeps the loop from taking bytes that lie beyond the
            // body.
            const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left));
            auto [readError, n] = co_await input.async_read_some(asio::buffer(buffer.data(), room), kTuple);
            if (n > 0) {
                output.expires_after(settings.deadline);
                auto [writeError, written] = co_await asio::async_write(output, asio::buffer(buffer.data(), n), kTuple);
                if (writeError) co_return RelayFailure{writeError};
                left -= n;
            }
            // Closing is the regular end only when no length was announced. With one, reaching
            // this point with eof means the body was cut short, and the next line reports it as a
            // failed read.
            if (readError == asio::error::eof && !length) co_return RelayFailure{};
            if (readError) co_return RelayFailure{readError, true};
        }
        co_return RelayFailure{};
    }

    // Streams a body through the parser and serializer, one pooled buffer at a time, keeping
    // its chunked framing.
    template <bool isRequest>
    asio::awaitable<RelayFailure> relayFramedBody(beast::tcp_stream& input, beast::flat_buffer& inputBuffer,
                                                  http::parser<isRequest, http::buffer_body>& parser,
                                                  http::serializer<isRequest, http::buffer_body>& serializer,
                                                  beast::tcp_stream& output) {
        auto& message = parser.get();
        pool::Lease buffer;
        do {
            if (!parser.is_done()) {
                // The parser writes the decoded body straight into the pooled buffer, so both
                // fields must be set again before each read.
                message.body().data = buffer.data();
                message.body().size = buffer.size();
                input.expires_after(settings.deadline);
                auto [ec, n] = co_await http::async_read(input, inputBuffer, parser, kTuple);
                // need_buffer only says that the pooled buffer is full; the rest of the body
                // follows in the next round.
                if (ec && ec != http::error::need_buffer) co_return RelayFailure{ec, true};
                // The parser leaves the unused room in size and moves data forward. With 4096
                // bytes of room and 1000 filled, size is 3096, so the subtraction gives 1000; data
                // then goes back to the start for the serializer.
                message.body().size = buffer.size() - message.body().size;
                message.body().data = buffer.data();
                // Once this is false the serializer also writes the closing chunk. The sender's
                // chunk boundaries are not kept, as each block goes out as a chunk of its own.
                message.body().more = !parser.is_done();
            } else {
                message.body().data = nullptr;
                message.body().size = 0;
                message.body().more = false;
            }
            output.expires_after(settings.deadline);
            auto [ec, n] = co_await http::async_write(output, serializer, kTuple);
            // Here need_buffer means the serializer has written this block and wants the next one.
            if (ec && ec != http::error::need_buffer) co_return RelayFailure{ec};
        } while (!parser.is_done() && !serializer.is_done());
        co_return RelayFailure{};
    }

    // Written in one piece; a client that has gone away is not worth a log line.
    asio::awaitable<void> sendError(unsigned status, std::string_view message) {
        // Kept in a local because the buffer only refers to it, and it must last until the write
        // completes.
        const std::string response = errorResponse(status, message);
        client.expires_after(settings.deadline);
        (void)co_await asio::async_write(client, asio::buffer(response), kTuple);
    }

    // Tunnels run without a deadline, so these probes are what notices a client that vanished
    // without closing: the first after 30 idle seconds, then one every 30. Errors are ignored, as
    // the connection works without the options.
    void enableKeepAlive() {
        auto& socket = client.socket();
        error_code ignored;
        socket.set_option(asio::socket_base::keep_alive(true), ignored);
        socket.set_option(asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPIDLE>(kKeepAliveSeconds), ignored);
        socket.set_option(asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPINTVL>(kKeepAliveSeconds), ignored);
    }

    // socks takes its executor from client in the constructor, so client has to be declared first.
    beast::tcp_stream client, socks;
    beast::flat_buffer clientBuffer{kClientBufferLimit};
    BridgeSettings settings;
};

}  // namespace

// The shared_ptr in this coroutine keeps the connection alive while run is suspended; the stop
// callback and its posted handler hold references of their own.
asio::awaitable<void> serveBridgeConnection(tcp::socket client, BridgeSettings settings) {
    auto connection = std::make_shared<BridgeConnection>(std::move(client), std::move(settings));
    co_await connection->run();
}

}  // namespace fernway::client
