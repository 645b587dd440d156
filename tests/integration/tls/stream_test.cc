// The Asio adapter's edges: peers that hang up, talk something else, or close cleanly.
#include "interop.h"

namespace fernway::tls::interop {
namespace {

// Accepts one connection on loopback and hands it to `serve`.
uint16_t serveOnce(asio::io_context& io, std::function<asio::awaitable<void>(Socket)> serve) {
    // Port 0 lets the system choose a free port. The constructor already binds and listens, so a
    // client can connect before the coroutine below first runs. The shared pointer keeps the
    // acceptor alive after this function returns.
    auto acceptor = std::make_shared<asio::ip::tcp::acceptor>(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const uint16_t port = acceptor->local_endpoint().port();
    // Nothing is accepted until the caller runs `io`.
    asio::co_spawn(
        io,
        [acceptor, serve]() -> asio::awaitable<void> {
            auto [ec, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
            if (!ec) co_await serve(std::move(socket));
        },
        asio::detached);
    return port;
}

// Holds both views of a failure: the code an Asio caller receives, and the stream's own text,
// which stays empty if the stream has none.
struct HandshakeResult {
    boost::system::error_code ec;
    std::string error;
};

// The client shares `io` with the server side from serveOnce, so this one run_for drives both ends
// on one thread. It returns when both coroutines have ended, or after 10 s.
HandshakeResult handshakeWith(asio::io_context& io, uint16_t port) {
    HandshakeResult result;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            Socket socket(io);
            co_await socket.async_connect({asio::ip::address_v4::loopback(), port}, asio::use_awaitable);
            Stream<Socket> stream(std::move(socket), ClientHelloBuilder(Browser::chrome120, kServerName));
            auto [ec] = co_await stream.async_handshake(asio::as_tuple(asio::use_awaitable));
            result.ec = ec;
            if (stream.lastError()) result.error = stream.lastError()->text();
        },
        asio::detached);
    io.run_for(10s);
    return result;
}

TEST(StreamTest, PeerHangingUpDuringTheHandshake) {
    asio::io_context io;
    const uint16_t port = serveOnce(io, [](Socket s) -> asio::awaitable<void> {
        // Reads the whole ClientHello first: closing with unread data would reset the connection.
        std::array<uint8_t, 5> header;
        co_await asio::async_read(s, asio::buffer(header), asio::as_tuple(asio::use_awaitable));
        // The last two header bytes give the record length, high byte first: 0x02 and 0x05 make 2
        // << 8 | 5 = 517 bytes to read.
        std::vector<uint8_t> body(size_t{header[3]} << 8 | header[4]);
        co_await asio::async_read(s, asio::buffer(body), asio::as_tuple(asio::use_awaitable));
        // Ends only the sending direction, so the client sees an orderly end of stream where it
        // expected a ServerHello.
        s.shutdown(Socket::shutdown_send);
        // Keeps the socket open until the client sends something more or closes, so it is not
        // destroyed while the client is still reacting.
        co_await s.async_read_some(asio::buffer(header), asio::as_tuple(asio::use_awaitable));
    });
    auto r = handshakeWith(io, port);
    EXPECT_EQ(r.ec, asio::error::eof);
    EXPECT_EQ(r.error, "connection lost during the handshake: End of file");
}

TEST(StreamTest, PeerSpeakingHttpGetsAnAlert) {
    asio::io_context io;
    std::string answer;
    const uint16_t port = serveOnce(io, [&answer](Socket s) -> asio::awaitable<void> {
        std::array<uint8_t, 4096> buf;
        co_await s.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
        // Read as a TLS record header, "HTTP/" has its length in the bytes 'P' and '/': 0x50 and
        // 0x2f make 20527, more than a record may hold. Hence the complaint about a limit that the
        // test looks for.
        const std::string http = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
        co_await asio::async_write(s, asio::buffer(http), asio::as_tuple(asio::use_awaitable));
        auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
        // n is 0 when the read fails, which leaves answer empty and makes the comparison below
        // fail.
        answer.assign(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    });
    auto r = handshakeWith(io, port);
    EXPECT_TRUE(r.ec);
    EXPECT_NE(r.error.find("exceeds the limit"), std::string::npos) << r.error;
    // The length 7 is passed explicitly because the text contains a zero byte, where a plain C
    // string would end.
    EXPECT_EQ(answer, std::string("\x15\x03\x03\x00\x02\x02\x16", 7));  // fatal record_overflow, in the clear
}

TEST(StreamTest, CloseNotifyEndsReadsWithEof) {
    test::TempDir dir;
    auto certs = makeCertificates(dir.path());
    const uint16_t port = test::freePort();
    auto peer = startPeer({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                           certs.ecdsaP256.cert.string(), "-key", certs.ecdsaP256.key.string(), "-quiet", "-rev"},
                          port, dir.path() / "s_server.log");
    // In -rev mode a line "CLOSE" makes s_server shut the connection down with close_notify.
    auto out = run(port, Browser::chrome120, kServerName,
                   [](Stream<Socket>& s, std::string& reply) -> asio::awaitable<std::optional<std::string>> {
                       // The buffer points into a temporary string, which lives until the awaited
                       // write has finished.
                       co_await asio::async_write(s, asio::buffer(std::string("CLOSE\n")), asio::use_awaitable);
                       std::array<char, 256> buf;
                       for (;;) {
                           auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
                           // Appended before ec is examined, so bytes delivered together with an
                           // error are kept.
                           reply.append(buf.data(), n);
                           // End of file counts as success only when the connection also reports
                           // that the peer closed it. Without that, it falls through to the next
                           // line and becomes a read error.
                           if (ec == asio::error::eof && s.connection().peerClosed()) co_return std::nullopt;
                           if (ec) co_return "read: " + ec.message();
                       }
                   });
    ASSERT_FALSE(out.error) << *out.error << "\n" << peer.process->output();
}

}  // namespace
}  // namespace fernway::tls::interop
