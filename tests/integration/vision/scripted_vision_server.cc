/*
 * Plays the server end of the tunnel on loopback, over TLS, with a thread for each connection. The
 * accepting thread hands each socket to a session, which takes the first frame as the VLESS
 * request and lets its destination port choose between a scripted answer and a framed echo. Either
 * way the session then ends its stream and waits for the client to close. Scripted answers run on
 * session threads, possibly several at once, and share the answer map and the TLS context.
 * Destruction stops the accepting thread first and joins the sessions after it.
 */
#include "scripted_vision_server.h"

#include <openssl/ssl.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "support/child_process.h"
#include "vless/request_parser.h"

namespace fernway::vision::test {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

using Stream = ScriptedVisionServer::Stream;

// The client's frames, one frame's data at a time (padding thrown away); empty at the end.
std::vector<std::uint8_t> readFrame(Stream& stream) {
    std::array<std::uint8_t, kFrameHeaderSize> head;
    boost::system::error_code ec;
    asio::read(stream, asio::buffer(head), ec);
    if (ec) return {};
    const auto header = decodeHeader(head);
    // Data and padding are read together, so the next read starts at a header. A frame without
    // data comes back empty too, which the echo loop takes as the end.
    std::vector<std::uint8_t> body(std::size_t{header.dataLength} + header.paddingLength);
    asio::read(stream, asio::buffer(body), ec);
    if (ec) return {};
    body.resize(header.dataLength);
    return body;
}

// Sends close_notify and the TCP end, then waits for the client to close.
void endStream(Stream& stream) {
    SSL_shutdown(stream.native_handle());
    boost::system::error_code ec;
    // Only the sending half closes here. Closing the whole socket with client bytes still unread
    // could reset the connection and lose what the client has yet to receive.
    stream.next_layer().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    std::array<char, 4096> sink;
    while (!ec) stream.next_layer().read_some(asio::buffer(sink), ec);
}

}  // namespace

void FrameWriter::write(std::span<const std::uint8_t> data, std::size_t padding) {
    std::vector<std::uint8_t> frame;
    appendFrame(frame, chunk++, data, std::vector<std::uint8_t>(padding, 0x3C));
    asio::write(stream, asio::buffer(frame));
}

void FrameWriter::writeRaw(const FrameHeader& header, std::span<const std::uint8_t> body) {
    const auto head = encodeHeader(header);
    std::vector<std::uint8_t> out(head.begin(), head.end());
    out.insert(out.end(), body.begin(), body.end());
    asio::write(stream, asio::buffer(out));
    // The counter moves on whatever chunk number the header carried: after chunk 0, a raw frame
    // numbered 5 is followed by chunk 2.
    ++chunk;
}

ScriptedVisionServer::ScriptedVisionServer(const std::filesystem::path& dir, std::map<std::uint16_t, Answer> cases)
    : answers(std::move(cases)), acceptor(io, {asio::ip::make_address("127.0.0.1"), 0}) {
    const auto cert = dir / "scripted.crt", key = dir / "scripted.key";
    auto made = fernway::test::runCommand({"openssl", "req", "-x509", "-nodes", "-days", "2", "-newkey", "ec", "-pkeyopt",
                                           "ec_paramgen_curve:P-256", "-subj", "/CN=www.example.com", "-addext",
                                           "subjectAltName=DNS:www.example.com", "-keyout", key.string(), "-out",
                                           cert.string()},
                                          30s);
    EXPECT_TRUE(made.ok() && *made == 0) << "openssl req";
    tls.use_certificate_chain_file(cert.string());
    tls.use_private_key_file(key.string(), asio::ssl::context::pem);
    // Started last, because sessions use the certificate and key loaded above. The acceptor
    // already listens, so a client may connect as soon as the constructor returns.
    accepting = std::thread([this] { serve(); });
}

ScriptedVisionServer::~ScriptedVisionServer() {
    // A blocking accept does not wake when its socket closes: a connection of our own wakes it.
    stopping = true;
    asio::ip::tcp::socket waker(io);
    boost::system::error_code ignored;
    waker.connect(acceptor.local_endpoint(), ignored);
    accepting.join();
    std::lock_guard lock(sessionsMutex);
    // With the accepting thread joined, no session can be added. A session lasts until its client
    // closes, so clients must be gone or going by now.
    for (auto& s : sessions) s.join();
}

void ScriptedVisionServer::serve() {
    for (;;) {
        asio::ip::tcp::socket socket(io);
        boost::system::error_code ec;
        acceptor.accept(socket, ec);
        if (ec || stopping) return;
        std::lock_guard lock(sessionsMutex);
        sessions.emplace_back([this, s = std::move(socket)]() mutable { session(std::move(s)); });
    }
}

void ScriptedVisionServer::session(asio::ip::tcp::socket socket) {
    Stream stream(std::move(socket), tls);
    boost::system::error_code ec;
    stream.handshake(asio::ssl::stream_base::server, ec);
    if (ec) return;
    const auto opening = readFrame(stream);
    auto request = vless::ParseRequestHeader(opening);
    if (!request.ok() || !*request) return;
    const std::uint16_t port = (*request)->header.Port;
    if (port != kEchoPort) {
        if (auto answer = answers.find(port); answer != answers.end()) answer->second(stream);
        endStream(stream);
        return;
    }
    FrameWriter out(stream);
    out.write(std::vector<std::uint8_t>{0, 0});
    // Padding varies with the data: one byte gets 2 bytes of padding, two or more get 3.
    for (auto data = readFrame(stream); !data.empty(); data = readFrame(stream)) out.write(data, std::min<std::size_t>(3, 2 * data.size()));
    endStream(stream);
}

}  // namespace fernway::vision::test
