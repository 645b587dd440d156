/*
 * Runs one HTTP exchange as a coroutine. exchange dials, stores the socket in the caller's
 * Connection and hands either that socket or a TLS stream over it to talk, which writes the
 * request and parses the answer. When abandon sets timedOut and closes the socket, the pending
 * step fails and Connection::fail words it as a time-out. For TLS, expectPeer has to run before
 * the handshake, which checks the certificate against the name set there.
 */
#include "backend_client/exchange.h"

#include <cctype>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "base/ip.h"
#include "transport/host_port.h"
#include "transport/tcp_dial.h"

namespace fernway::backend_client {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using TlsStream = asio::ssl::stream<tcp::socket&>;

// Awaited calls return their error code in a tuple instead of throwing, so talk can still read
// after a failed write.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

std::string describe(const error_code& ec) {
    // An orderly close by the peer can surface as either code, from the socket or from the HTTP
    // parser; both get the same text.
    if (ec == asio::error::eof || ec == http::error::end_of_stream) return "EOF";
    if (ec == http::error::body_limit) return fmt::format("body larger than {} bytes", kMaxResponseBody);
    if (ec == http::error::header_limit) return fmt::format("header larger than {} bytes", kMaxResponseHead);
    std::string text = ec.message();
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// The dial's failure in this client's words: "lookup <host>: <reason>" or
// "dial tcp <address>: connect: <reason>".
base::Error dialError(const transport::DialFailure& failure) {
    // A lookup failure already carries its full text and has no endpoint to name, so it passes
    // unchanged.
    if (failure.lookup) return *failure.lookup;
    const auto stage =
        fmt::format("dial tcp {}: connect",
                    transport::JoinHostPort(failure.endpoint.address().to_string(), failure.endpoint.port()));
    if (failure.timedOut)
        return base::Error(fmt::format("{}: i/o timeout", stage), std::make_error_code(std::errc::timed_out));
    return base::Error(fmt::format("{}: {}", stage, describe(failure.code)), failure.code);
}

// Names the server must prove: SNI and the certificate check for names, the address for literals.
base::Status expectPeer(TlsStream& stream, const std::string& host) {
    SSL* ssl = stream.native_handle();
    // The parameters still belong to `ssl` and must not be freed here.
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // An address literal gets no SNI, because that extension carries only DNS names.
    const bool ok = base::parseIP(host) ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1
                                        : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1 &&
                                              SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
    if (!ok) return base::errorf("tls: cannot check the server's name {}", host);
    return {};
}

base::Error handshakeError(const Connection& c, TlsStream& stream, const error_code& ec) {
    // The verify result stays X509_V_OK when the handshake broke for another reason, such as a
    // reset connection; that case, like a time-out, goes to fail.
    const long verify = SSL_get_verify_result(stream.native_handle());
    if (!c.timedOut && verify != X509_V_OK)
        return base::Error(fmt::format("tls: certificate verify failed: {}", X509_verify_cert_error_string(verify)), ec);
    return c.fail("tls: handshake", ec);
}

HttpResponse toResponse(http::response<http::string_body> message) {
    HttpResponse response;
    response.status = static_cast<int>(message.result_int());
    for (const auto& field : message) response.headers.emplace_back(field.name_string(), field.value());
    response.body = std::move(message.body());
    return response;
}

template <typename Stream>
asio::awaitable<base::Result<HttpResponse>> talk(Connection& c, Stream& stream, WireRequest& request) {
    auto [writeError, written] = co_await http::async_write(stream, request, kTuple);
    http::response_parser<http::string_body> parser;
    parser.header_limit(kMaxResponseHead);
    parser.body_limit(kMaxResponseBody);
    // An answer to HEAD may announce a Content-Length yet carries no body; without skip the parser
    // would wait for bytes that never come.
    if (request.method() == http::verb::head) parser.skip(true);
    beast::flat_buffer buffer;
    // A server that refuses a request early (413) may stop reading it: its answer still counts.
    auto [readError, read] = co_await http::async_read(stream, buffer, parser, kTuple);
    error_code ec = readError;
    // Servers that close after the body without a TLS close_notify are common; a body that runs
    // to the end of the connection ends there.
    if (ec == asio::ssl::error::stream_truncated && parser.is_header_done() && parser.need_eof()) {
        // need_eof holds only when neither a length nor chunking marks the body's end. With
        // Content-Length 100 and 40 bytes received it is false, so the truncation stays an error.
        ec = {};
        parser.put_eof(ec);
    }
    // A write error counts only when no answer could be read either, and then it is reported
    // first, as the earlier of the two failures.
    if (ec && writeError) co_return c.fail("write request", writeError);
    if (ec) co_return c.fail("read response", ec);
    co_return toResponse(parser.release());
}

}  // namespace

void Connection::abandon() {
    // Closing makes pending steps complete with a cancellation code; this flag is what lets fail
    // report a time-out instead of that code's text.
    timedOut = true;
    error_code ignored;
    socket.close(ignored);
}

base::Error Connection::fail(std::string_view stage, const error_code& ec) const {
    if (timedOut) return base::Error(fmt::format("{}: i/o timeout", stage), std::make_error_code(std::errc::timed_out));
    return base::Error(fmt::format("{}: {}", stage, describe(ec)), ec);
}

asio::awaitable<base::Result<HttpResponse>> exchange(Connection& c, const Url& url, WireRequest& request,
                                                     std::chrono::steady_clock::time_point deadline) {
    auto dialed = co_await transport::dialTcp({}, transport::IpFamily::any, url.host, std::to_string(url.port),
                                              deadline);
    if (auto* failure = std::get_if<transport::DialFailure>(&dialed)) co_return dialError(*failure);
    // From here on abandon can reach the connection, since it closes `c.socket`.
    c.socket = std::move(std::get<tcp::socket>(dialed));
    if (c.tls == nullptr) co_return co_await talk(c, c.socket, request);

    // The stream only refers to `c.socket`, so closing that socket also ends a pending handshake,
    // read or write on the TLS stream.
    TlsStream stream(c.socket, *c.tls);
    if (auto status = expectPeer(stream, url.host); !status) co_return status.error();
    auto [handshakeFailure] = co_await stream.async_handshake(asio::ssl::stream_base::client, kTuple);
    if (handshakeFailure) co_return handshakeError(c, stream, handshakeFailure);
    co_return co_await talk(c, stream, request);
}

}  // namespace fernway::backend_client
