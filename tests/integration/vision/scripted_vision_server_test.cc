// A server that breaks the vision framing ends only the connection it breaks, with a log line
// that says how; a good connection through the same client goes on meanwhile.
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "integration/client/tunnel_fixture.h"
#include "scripted_vision_server.h"
#include "support/log_capture.h"
#include "transfer.h"

namespace fernway::client {
namespace {

using Bytes = std::vector<std::uint8_t>;
using vision::test::FrameWriter;
using vision::test::ScriptedVisionServer;

// The VLESS response header: version 0 and no addons. Sent as a frame it takes chunk 0, so chunk 1
// is due next.
const Bytes kResponse{0, 0};

// Ports must differ from each other, since they become map keys and a duplicate would be dropped,
// and from kEchoPort, which the server answers itself.
struct BadCase {
    const char* name;
    std::uint16_t port;  // the destination port the client asks for picks the server's answer
    ScriptedVisionServer::Answer answer;
    const char* logged;  // what the client's log says of the connection's end
};

constexpr const char* kEndInsideFrame = "unexpected EOF inside a vision frame";

std::vector<BadCase> badCases() {
    using Stream = ScriptedVisionServer::Stream;
    return {
        {"a frame out of sequence", 101,
         [](Stream& s) {
             FrameWriter out(s);
             out.write(kResponse);
             // The lengths are right (4 bytes of data, no padding), so the chunk number alone is
             // wrong.
             out.writeRaw({5, 4, 0}, Bytes{'l', 'a', 't', 'e'});
         },
         "vision frame out of sequence: chunk 5 where 1 was due"},
        {"an unframed answer", 102,
         [](Stream& s) {
             const Bytes plain{0, 0, 'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
             // Written without a frame, so the client reads the text as a header: its first four
             // bytes, 0, 0, 'h', 'e', make the big-endian number 0x6865, which is the 26725 in the
             // expected message.
             asio::write(s, asio::buffer(plain));
         },
         "vision frame out of sequence: chunk 26725 where 0 was due"},
        {"eleven probe-like frames", 103,
         [](Stream& s) {
             FrameWriter out(s);
             out.write(kResponse);
             // Chunks 1 to 11 are in order and complete, with 101 bytes of padding and no data, so
             // what ends the connection is the look of the frames and not their sequence.
             for (int i = 0; i < 11; ++i) out.write({}, 101);
         },
         "suspicious pattern detected"},
        {"the largest data length, then the end", 104,
         [](Stream& s) {
             FrameWriter out(s);
             out.write(kResponse);
             // The header promises 65535 bytes and 100 follow, so the stream ends with 65435 still
             // due.
             out.writeRaw({1, 65535, 0}, Bytes(100, 1));
         },
         kEndInsideFrame},
        {"the largest padding length, then the end", 105,
         [](Stream& s) {
             FrameWriter out(s);
             out.write(kResponse);
             // One byte of data and 10 of padding arrive; the end comes with 65525 bytes of
             // padding due.
             out.writeRaw({1, 1, 65535}, Bytes(11, 2));
         },
         kEndInsideFrame},
        {"a header cut short", 106,
         [](Stream& s) {
             FrameWriter out(s);
             out.write(kResponse);
             // Three bytes do not even complete the chunk number, so the end falls inside the
             // header.
             asio::write(s, asio::buffer(Bytes{0, 0, 0}));
         },
         kEndInsideFrame},
    };
}

// How the stream ends for the local application, read to its end within `limit`.
boost::system::error_code endWithin(asio::io_context& io, asio::ip::tcp::socket& socket, std::chrono::seconds limit) {
    // Stands for "no end seen yet": it stays unless a read reports an error.
    boost::system::error_code end = asio::error::timed_out;
    std::array<std::uint8_t, 4096> sink;
    std::function<void()> readOn = [&] {
        // Each completed read starts the next, and an error starts none, which leaves the
        // io_context without work and lets run_for return before the limit.
        socket.async_read_some(asio::buffer(sink), [&](boost::system::error_code ec, std::size_t) {
            if (ec) end = ec;
            else readOn();
        });
    };
    readOn();
    // An io_context that has run out of work stays stopped; without the restart, a second call on
    // the same io would return at once and look like a timeout.
    io.restart();
    io.run_for(limit);
    if (end == asio::error::timed_out) {
        // The pending read still refers to this function's locals, so its handler must run before
        // the return. That handler stores the cancellation error in `end`, hence the assignment
        // after it.
        socket.cancel();
        io.restart();
        io.run();
        end = asio::error::timed_out;
    }
    return end;
}

// `data` to the echo destination and the same back, on a connection that stays open.
void roundTrip(asio::ip::tcp::socket& socket, const Bytes& data) {
    // Writing from a second thread keeps both directions moving; with one thread, full socket
    // buffers could block the write while the echo waits to be read.
    std::thread writer([&] { asio::write(socket, asio::buffer(data)); });
    Bytes back(data.size());
    boost::system::error_code ec;
    asio::read(socket, asio::buffer(back), ec);
    writer.join();
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_TRUE(back == data);
}

TEST_F(TunnelTest, AServerThatBreaksTheFramingEndsOnlyThatConnection) {
    fernway::test::LogCapture logs;
    const auto cases = badCases();
    std::map<std::uint16_t, ScriptedVisionServer::Answer> answers;
    for (const auto& c : cases) answers.emplace(c.port, c.answer);
    // Declared before the client and so destroyed after it: the server's destructor waits for
    // sessions, and those wait for the client to close.
    ScriptedVisionServer server(dir.path(), answers);
    auto client = Client::New(configFor(server.port()), {});
    ASSERT_TRUE(client.ok()) << client.error().text();
    (*client)->SetVisionPacing(false);
    (*client)->SetMimicryProfile("zoom");
    ASSERT_TRUE((*client)->GetRoutingEngine().SetMode("global").ok());
    ASSERT_TRUE((*client)->Start().ok());
    const auto socksPort = (*client)->GetListener()->port();

    asio::io_context io;
    asio::ip::tcp::socket good(io);
    ASSERT_EQ(socksConnect(good, socksPort, "127.0.0.1", ScriptedVisionServer::kEchoPort), 0);
    roundTrip(good, vision::test::pattern(64 * 1024, 1));

    // All open at once; each ends on its own.
    std::vector<asio::ip::tcp::socket> bad;
    for (const auto& c : cases) {
        bad.emplace_back(io);
        // Even the bad cases connect successfully; the framing breaks only in the answer that
        // follows.
        EXPECT_EQ(socksConnect(bad.back(), socksPort, "127.0.0.1", c.port), 0) << c.name;
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto end = endWithin(io, bad[i], 20s);
        // Any end will do, a clean one or an error, as long as it comes within the limit.
        EXPECT_NE(end, asio::error::timed_out) << cases[i].name << ": the connection did not end";
    }

    // A new seed, so that bytes left over from the first round trip could not pass for this one.
    roundTrip(good, vision::test::pattern(64 * 1024, 2));
    good.shutdown(asio::ip::tcp::socket::shutdown_send);
    // The half-close reaches the echo session as the end of the client's frames, and its own
    // orderly end comes back as eof.
    EXPECT_EQ(endWithin(io, good, 20s), asio::error::eof);
    EXPECT_TRUE((*client)->Stop().ok());

    const auto lines = logs.lines();
    // The relay's line for the downward way, with the reason somewhere in its chain.
    const auto endsLogged = [&](const std::string& reason) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find("Error copying data (server -> client): ") != std::string::npos &&
                   l.find(reason) != std::string::npos;
        });
    };
    for (const auto& c : cases) {
        // Cases that share a message need a line each: kEndInsideFrame belongs to three, so one
        // match would not show that all three were logged.
        const auto alike = std::count_if(cases.begin(), cases.end(), [&](const BadCase& o) { return std::string(o.logged) == c.logged; });
        EXPECT_GE(endsLogged(c.logged), alike) << c.name;
    }
}

// Frames of the largest size, twice the relay's buffer, through the real client: each is read in
// parts and every byte arrives. Hundreds of MiB, never held whole.
TEST_F(TunnelTest, FramesLargerThanTheRelayBufferArriveWhole) {
    constexpr std::uint16_t kBulkPort = 8;
    // Declared before the server because the answer, running on a session thread, holds a
    // reference to it.
    const std::size_t total = std::size_t{256} << 20;
    ScriptedVisionServer server(dir.path(), {{kBulkPort, [&](ScriptedVisionServer::Stream& s) {
                                                  FrameWriter out(s);
                                                  out.write(kResponse);
                                                  vision::test::PatternStream source(9);
                                                  Bytes frame(vision::kMaxFrameData);
                                                  for (std::size_t sent = 0; sent < total; sent += frame.size()) {
                                                      // The last frame shrinks to what remains, so `sent`
                                                      // lands exactly on `total` and the loop ends.
                                                      frame.resize(std::min(frame.size(), total - sent));
                                                      source.fill(frame);
                                                      // Padding runs from 0 to 199 bytes with the
                                                      // position, so frames do not all share one layout.
                                                      out.write(frame, sent % 200);
                                                  }
                                              }}});
    auto client = Client::New(configFor(server.port()), {});
    ASSERT_TRUE(client.ok()) << client.error().text();
    (*client)->SetVisionPacing(false);
    (*client)->SetMimicryProfile("download");
    ASSERT_TRUE((*client)->GetRoutingEngine().SetMode("global").ok());
    ASSERT_TRUE((*client)->Start().ok());

    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    ASSERT_EQ(socksConnect(socket, (*client)->GetListener()->port(), "127.0.0.1", kBulkPort), 0);
    vision::test::PatternStream expected(9);
    Bytes buffer(64 * 1024), want(64 * 1024);
    std::size_t received = 0;
    bool intact = true;
    boost::system::error_code ec;
    while (!ec) {
        const std::size_t n = socket.read_some(asio::buffer(buffer), ec);
        // Reads need not match frame boundaries, so the expected pattern advances by just the n
        // bytes received. It must advance on every read, or later comparisons would be out of
        // step.
        expected.fill(std::span(want).first(n));
        intact = intact && std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n), want.begin());
        received += n;
    }
    // eof tells an orderly end from a reset; the byte count then shows that nothing was cut off
    // before it.
    EXPECT_EQ(ec, asio::error::eof);
    EXPECT_EQ(received, total);
    EXPECT_TRUE(intact);
    EXPECT_TRUE((*client)->Stop().ok());
}

}  // namespace
}  // namespace fernway::client
