// The Z-Aduza opening end to end: the real client and reference server on loopback, with the
// bytes checked where they arrive; the server's refusal of packets it must not accept; and a
// server whose answer is broken.
#include <map>
#include <random>

#include <boost/asio/ssl.hpp>
#include <fmt/ranges.h>

#include "client/compression/chunk_framing.h"
#include "integration/client/tunnel_fixture.h"
#include "support/echo_server.h"
#include "support/log_capture.h"
#include "zaduza/packet.h"

namespace fernway::client {
namespace {

// Sends traffic from a local SOCKS socket through the client to a server and checks what comes out
// at each end. CheckingDestination plays the site behind the reference server and hands over what
// arrived; ScriptedZAduzaServer replaces the reference server where the answer has to be
// malformed. Each owns a thread that its destructor joins, and data written by that thread is read
// only after a join or under a lock. Random payloads come from fixed seeds, so a failure repeats
// with the same bytes.
std::vector<std::uint8_t> randomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(generator());
    return bytes;
}

// One connection's destination: reads what it expects to be sent, then answers with its own bytes.
class CheckingDestination {
public:
    // The acceptor is already listening when this body runs, so port() can be used at once and an
    // early connection waits in the backlog. Both byte vectors are in place before the thread that
    // reads them starts.
    CheckingDestination(std::vector<std::uint8_t> expectUp, std::vector<std::uint8_t> sendDown)
        : expected(std::move(expectUp)), answer(std::move(sendDown)) {
        thread = std::thread([this] { serve(); });
    }
    // The join waits for serve(), whose accept has no time limit, so a test that creates a
    // destination must also connect to it.
    ~CheckingDestination() {
        if (thread.joinable()) thread.join();
    }

    uint16_t port() const { return acceptor.local_endpoint().port(); }
    // What arrived, once the connection is over.
    const std::vector<std::uint8_t>& received() {
        // `arrived` is written without a lock, so it may be read only after the join. Later calls
        // find the thread already joined and return the same bytes.
        if (thread.joinable()) thread.join();
        return arrived;
    }

private:
    void serve() {
        boost::system::error_code ec;
        auto socket = acceptor.accept(ec);
        if (ec) return;
        // The read ends at the expected count and does not wait for the end of the stream.
        arrived.resize(expected.size());
        const auto n = asio::read(socket, asio::buffer(arrived), ec);
        // If the connection ends early, this cuts the zero bytes left by the resize, so the test
        // compares what really came.
        arrived.resize(n);
        // The answer starts only when the upload is complete or has ended, so the two directions
        // run one after the other.
        asio::write(socket, asio::buffer(answer), ec);
        socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    }

    std::vector<std::uint8_t> expected, answer, arrived;
    // Declared before the acceptor, which is built on it and must be destroyed first.
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io, {asio::ip::address_v4::loopback(), 0}};
    std::thread thread;
};

// A TLS server that opens each connection's Z-Aduza packet and answers as told for the port the
// packet names: a response header followed by an echo of everything after it, or bytes that
// are no response header followed by the end of the connection.
class ScriptedZAduzaServer {
public:
    struct Answer {
        std::string bytes;
        bool echo;
    };

    ScriptedZAduzaServer(const tls::interop::KeyPair& kp, std::map<uint16_t, Answer> answersByPort)
        : answers(std::move(answersByPort)) {
        // The TLS context is filled and the accept loop queued before the thread exists, so from
        // then on one thread runs all the connections.
        tls.use_certificate_chain_file(kp.cert.string());
        tls.use_private_key_file(kp.key.string(), asio::ssl::context::pem);
        asio::co_spawn(io, acceptAll(), asio::detached);
        thread = std::thread([this] { io.run(); });
    }
    ~ScriptedZAduzaServer() {
        // Stopping makes run() return even with coroutines still waiting, such as the endless
        // accept; without it the join would not end.
        io.stop();
        thread.join();
    }

    uint16_t port() const { return acceptor.local_endpoint().port(); }
    std::vector<zaduza::Request> opened() {
        // Returns a copy made under the lock, because the server's thread may be adding a request
        // at the same moment.
        std::lock_guard lock(openedMutex);
        return requests;
    }

private:
    asio::awaitable<void> acceptAll() {
        // Each connection gets its own coroutine, so one that is echoing does not hold up the
        // next.
        for (;;) asio::co_spawn(io, serve(co_await acceptor.async_accept(asio::use_awaitable)), asio::detached);
    }

    asio::awaitable<void> serve(asio::ip::tcp::socket socket) {
        asio::ssl::stream<asio::ip::tcp::socket> stream(std::move(socket), tls);
        co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
        // The packet's length is not known in advance: the fixed prefix is read first, the sealed
        // length is worked out from it, and then exactly that many bytes follow. Anything sent
        // after the packet stays in the stream for the echo.
        std::vector<std::uint8_t> packet(zaduza::kPrefixSize);
        co_await asio::async_read(stream, asio::buffer(packet), asio::use_awaitable);
        // The length is computed before the resize moves the buffer, so the span over it is still
        // valid; the prefix is kept, since decryption takes the whole packet.
        packet.resize(zaduza::kPrefixSize + zaduza::SealedLength(std::span(packet).first<zaduza::kPrefixSize>()));
        co_await asio::async_read(stream, asio::buffer(packet.data() + zaduza::kPrefixSize,
                                                       packet.size() - zaduza::kPrefixSize),
                                  asio::use_awaitable);
        auto request = zaduza::DecryptRequest(kUser, packet);
        // A packet that does not open, or names a port without a script, ends the connection
        // unrecorded. The check also means `at` below cannot throw.
        if (!request || !answers.contains(request->Port)) co_return;
        {
            // Recorded before the answer is sent, so a client that has seen the answer can count
            // on the entry. The block ends the lock before the coroutine suspends again.
            std::lock_guard lock(openedMutex);
            requests.push_back(*request);
        }
        const Answer& answer = answers.at(request->Port);
        co_await asio::async_write(stream, asio::buffer(answer.bytes), asio::use_awaitable);
        // A proper TLS close follows the short answer, so the client meets an orderly end of
        // stream in the middle of the header, not a broken record.
        if (!answer.echo) {
            co_await stream.async_shutdown(asio::use_awaitable);
            co_return;
        }
        std::array<char, 4096> buffer;
        for (;;) {
            // The loop has no exit of its own: when the peer closes, the read throws, which ends
            // this coroutine alone, and asio::detached drops the exception.
            const auto n = co_await stream.async_read_some(asio::buffer(buffer), asio::use_awaitable);
            co_await asio::async_write(stream, asio::buffer(buffer.data(), n), asio::use_awaitable);
        }
    }

    const std::map<uint16_t, Answer> answers;
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_server};
    asio::ip::tcp::acceptor acceptor{io, {asio::ip::address_v4::loopback(), 0}};
    std::mutex openedMutex;
    std::vector<zaduza::Request> requests;
    std::thread thread;
};

// Writes `text` and reads back as many bytes.
std::string echoed(asio::ip::tcp::socket& socket, const std::string& text) {
    asio::write(socket, asio::buffer(text));
    std::string back(text.size(), '\0');
    // A failed read is returned as text, so the caller's comparison prints the reason beside the
    // expected bytes.
    boost::system::error_code ec;
    asio::read(socket, asio::buffer(back), ec);
    return ec ? "failed: " + ec.message() : back;
}

using ZAduzaTunnelTest = TunnelTest;

TEST_F(ZAduzaTunnelTest, ABrokenAnswerEndsOnlyItsOwnConnection) {
    // Nothing has to listen on these ports; the scripted server only uses the number in the packet
    // to choose its answer.
    constexpr uint16_t kAnswered = 1001, kBroken = 1002;
    const auto kp = tls::interop::makeCertificate(dir.path(), "scripted", {"-newkey", "ec", "-pkeyopt",
                                                                           "ec_paramgen_curve:P-256"});
    // The broken answer promises five bytes of addons and ends after one.
    ScriptedZAduzaServer server(kp, {{kAnswered, {std::string("\0\0", 2), true}},
                                     {kBroken, {std::string("\0\x05\xaa", 3), false}}});
    test::LogCapture captured;
    auto config = configFor(server.port());
    config.ZAduza = true;
    auto client = startClient(config);
    ASSERT_TRUE(client);
    const uint16_t socks = client->GetListener()->port();

    asio::io_context io;
    asio::ip::tcp::socket answered(io), broken(io);
    ASSERT_EQ(socksConnect(answered, socks, "127.0.0.1", kAnswered), 0);
    // This also shows that the two header bytes are removed: if they reached the application, the
    // six bytes read back would begin with them and "before" would be cut short.
    EXPECT_EQ(echoed(answered, "before"), "before");
    // The success reply has gone out with the packet: the application sees its connection end.
    ASSERT_EQ(socksConnect(broken, socks, "127.0.0.1", kBroken), 0);
    const auto ended = endOf(broken);
    // How the client drops the connection is left open; what matters is that it ends.
    EXPECT_TRUE(ended == asio::error::eof || ended == asio::error::connection_reset) << ended.message();
    EXPECT_EQ(echoed(answered, "after"), "after") << "the other connection goes on";
    answered.close();
    EXPECT_TRUE(client->Stop().ok());

    const auto opened = server.opened();
    ASSERT_EQ(opened.size(), 2u);
    for (const auto& request : opened) {
        EXPECT_EQ(request.Address, "127.0.0.1");
        EXPECT_EQ(request.Magic, zaduza::kMagic);
        EXPECT_TRUE(request.Padding.empty());
    }
    std::vector<std::string> errors;
    // Message and destination are joined so that one string shows both what failed and for whom.
    for (const auto& e : entries("error")) errors.push_back(e.message + " @ " + e.dest);
    ASSERT_EQ(errors.size(), 1u) << fmt::format("{}", fmt::join(errors, "\n"));
    EXPECT_TRUE(errors[0].starts_with("Failed to read Vless response: failed to read addons: ")) << errors[0];
    EXPECT_TRUE(errors[0].ends_with(fmt::format(" @ 127.0.0.1:{}", kBroken))) << errors[0];
    // Counted rather than merely found, since one broken connection must not be reported twice.
    std::size_t logged = 0;
    for (const auto& line : captured.lines())
        logged += line.starts_with("[VPN] ❌ Failed to read Vless response: failed to read addons: ");
    EXPECT_EQ(logged, 1u);
}

TEST_F(ZAduzaTunnelTest, BytesArriveIntactBothWays) {
    auto server = startServer();
    auto config = configFor(server.port);
    config.ZAduza = true;
    auto client = startClient(config);
    ASSERT_TRUE(client);
    const uint16_t socks = client->GetListener()->port();

    // Larger than a relay buffer many times over, so the stream after the packet is tested too.
    const auto up = randomBytes(3 << 20, 1);
    // The sizes differ, 3 << 20 = 3145728 bytes up and 5 << 20 = 5242880 down, and so do the
    // seeds, so data sent back the wrong way cannot pass for the answer.
    const auto down = randomBytes(5 << 20, 2);
    CheckingDestination destination(up, down);
    asio::io_context io;
    asio::ip::tcp::socket local(io);
    ASSERT_EQ(socksConnect(local, socks, "127.0.0.1", destination.port()), 0);
    // Writing everything before reading cannot stall, because the destination sends nothing until
    // the upload is over.
    asio::write(local, asio::buffer(up));
    // Only the sending half closes; the whole answer still has to come back after it.
    local.shutdown(asio::ip::tcp::socket::shutdown_send);
    std::vector<std::uint8_t> back(down.size());
    boost::system::error_code ec;
    const auto n = asio::read(local, asio::buffer(back), ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(n, down.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of bytes.
    EXPECT_TRUE(back == down) << "the answer changed on its way back";
    EXPECT_TRUE(destination.received() == up) << "the destination received " << destination.received().size()
                                              << " bytes, not the ones sent";

    // A name travels as text in the packet and is resolved by the server.
    EXPECT_EQ(curl("--socks5-hostname", socks, fmt::format("http://localhost:{}/page.txt", web4->port)), kPage);
    EXPECT_TRUE(client->Stop().ok());

    std::vector<std::string> zaduzaDests;
    for (const auto& e : entries("info"))
        if (e.message == "🚀 Using Z-Aduza for connection") zaduzaDests.push_back(e.dest);
    // The exact list shows one entry for each of the two connections, in order, with the
    // destination as the application gave it.
    EXPECT_EQ(zaduzaDests, (std::vector<std::string>{"127.0.0.1", "localhost"}));
    const std::string serverLog = server.process->output();
    EXPECT_NE(serverLog.find(fmt::format("-> localhost:{}", web4->port)), std::string::npos) << serverLog;
}

TEST_F(ZAduzaTunnelTest, TheServerAcceptsAPacketOnceAndOnlyFromAKnownUser) {
    auto server = startServer();
    test::EchoServer destination;
    zaduza::Request request = zaduza::NewRequest("127.0.0.1", destination.port());
    // Encrypted once and kept, so that the second case repeats the very same bytes. The stranger's
    // packet carries the same request and differs in the user it is sealed for.
    const auto packet = zaduza::EncryptRequest(kUser, request).value();
    const auto stranger = zaduza::EncryptRequest("27848739-7e62-4138-9fd3-098a63964b6c", request).value();
    const std::string asText(packet.begin(), packet.end());

    struct Case {
        const char* name;
        std::string bytes;
        bool answered;
        const char* logged;
    };
    // The reference server's response header announces that it decodes compressed chunks.
    const auto announcing = client::announcingResponseHeader();
    const std::string answer(announcing.begin(), announcing.end());
    // The order matters: a packet counts as replayed only after the server has accepted it once.
    const Case cases[] = {
        {"first use", asText, true, nullptr},
        {"replayed", asText, false, "replayed packet"},
        {"another user's key", std::string(stranger.begin(), stranger.end()), false, "no known user's key opens"},
    };
    for (const auto& c : cases) {
        const auto outcome = tls::interop::run(server.port, tls::Browser::chrome120, tls::interop::kServerName,
                                               tls::interop::echo(c.bytes, answer.size()));
        if (c.answered) {
            EXPECT_FALSE(outcome.error) << c.name << ": " << *outcome.error;
            EXPECT_EQ(outcome.reply, answer) << c.name;
        } else {
            // A refused sender gets no bytes at all, only the end of the connection; the reason is
            // found in the server's log alone.
            EXPECT_TRUE(outcome.error) << c.name << ": answered";
            EXPECT_EQ(outcome.reply, "") << c.name;
        }
    }
    const std::string serverLog = server.process->output();
    for (const auto& c : cases) {
        if (c.logged) {
            EXPECT_NE(serverLog.find(c.logged), std::string::npos) << c.name << "\n" << serverLog;
        }
    }
}

TEST_F(ZAduzaTunnelTest, AMultiHopRouteIsRefusedRatherThanLeftAtTheEntryServer) {
    auto server = startServer();
    auto config = configFor(server.port);
    config.ZAduza = true;
    auto client = startClient(config);
    ASSERT_TRUE(client);
    routeThroughUnknownExit(*client);
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    // Reply 1 is the SOCKS general failure, so the refusal comes before any success is announced.
    // The destination is a running web server, so a request that slipped through would have been
    // answered.
    EXPECT_EQ(socksConnect(socket, client->GetListener()->port(), "127.0.0.1", web4->port), 1);
    EXPECT_TRUE(client->Stop().ok());
    bool reported = false;
    for (const auto& e : entries("error"))
        reported |= e.message == "Failed to send Vless request: the Z-Aduza packet cannot carry the multi-hop addon";
    EXPECT_TRUE(reported);
    // The entry server must not even have tried the destination: traffic meant for a further exit
    // would then have left from the wrong place.
    EXPECT_EQ(server.process->output().find(fmt::format("-> 127.0.0.1:{}", web4->port)), std::string::npos);
}

}  // namespace
}  // namespace fernway::client
