// The reference server as a client that frames by hand sees it: frames of the largest size
// (twice the server's read buffer) arrive whole, its answers come back framed from chunk 0, and a
// client that does not frame is still served plainly.
#include <boost/asio/ssl.hpp>
#include <gtest/gtest.h>

#include "client/compression/chunk_framing.h"
#include "crypto/uuid.h"
#include "integration/client/tunnel_fixture.h"
#include "support/echo_server.h"
#include "transfer.h"
#include "vision/frame.h"
#include "vless/header.h"

namespace fernway::client {
namespace {

using Bytes = std::vector<std::uint8_t>;
using TlsSocket = asio::ssl::stream<asio::ip::tcp::socket>;

Bytes requestFor(std::uint16_t port) {
    vless::RequestHeader header;
    header.UserID = *crypto::ParseUUID(kUser);
    header.AddressType = vless::kAddressIPv4;
    header.Address = {127, 0, 0, 1};
    header.Port = port;
    return *vless::BuildRequestHeader(header);
}

// A TLS connection to the reference server, handshaken, certificate unchecked.
struct ServerConnection {
    explicit ServerConnection(std::uint16_t port) {
        context.set_verify_mode(asio::ssl::verify_none);
        tls.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
        tls.handshake(asio::ssl::stream_base::client);
    }
    asio::io_context io;
    asio::ssl::context context{asio::ssl::context::tls_client};
    TlsSocket tls{io, context};
};

// The downward stream of one connection, framed or not.
class Downward {
public:
    Downward(TlsSocket& socket, bool framed) : tls(socket), isFramed(framed) {}

    // Exactly `size` bytes of payload, or fewer when the stream ends.
    Bytes read(std::size_t size) {
        Bytes out(size);
        std::size_t filled = 0;
        while (filled < size) {
            const std::size_t n = readSome(std::span(out).subspan(filled));
            if (n == 0) break;
            filled += n;
        }
        out.resize(filled);
        return out;
    }

    std::vector<vision::FrameHeader> headers;

private:
    std::size_t raw(std::span<std::uint8_t> room) {
        boost::system::error_code ec;
        const std::size_t n = tls.read_some(asio::buffer(room.data(), room.size()), ec);
        return ec ? 0 : n;
    }
    std::size_t readSome(std::span<std::uint8_t> buffer) {
        if (!isFramed) return raw(buffer);
        std::array<std::uint8_t, 512> discard;
        while (reader.part() != vision::FrameReader::Part::data) {
            const auto room = reader.part() == vision::FrameReader::Part::header
                                  ? reader.headerRoom()
                                  : std::span(discard).first(std::min(discard.size(), reader.due()));
            const std::size_t n = raw(room);
            if (n == 0) return 0;
            if (auto header = reader.consumed(n)) headers.push_back(*header);
        }
        const std::size_t n = raw(buffer.first(std::min(buffer.size(), reader.due())));
        reader.consumed(n);
        return n;
    }

    TlsSocket& tls;
    bool isFramed;
    vision::FrameReader reader;
};

TEST_F(TunnelTest, TheReferenceServerSpeaksFramesToAFramingClientAndPlainToOthers) {
    test::EchoServer echo;
    auto server = startServer();
    for (const bool framed : {true, false}) {
        SCOPED_TRACE(framed ? "framed" : "plain");
        ServerConnection connection(server.port);
        TlsSocket& tls = connection.tls;

        std::uint32_t chunk = 0;
        const auto send = [&](const Bytes& data, std::size_t padding) {
            Bytes wire;
            if (framed) vision::appendFrame(wire, chunk++, data, Bytes(padding, 0x5A));
            else wire = data;
            asio::write(tls, asio::buffer(wire));
        };
        Downward down(tls, framed);
        send(requestFor(echo.port()), 0);
        const auto response = client::announcingResponseHeader();
        EXPECT_EQ(down.read(response.size()), response);  // the response header
        for (std::uint8_t i = 0; i < 64; ++i) {
            const Bytes piece = vision::test::pattern(vision::kMaxFrameData, i);
            send(piece, i);
            const Bytes back = down.read(piece.size());
            ASSERT_TRUE(back == piece) << "frame " << int(i) << ": " << back.size() << " bytes back";
        }
        if (framed) {
            ASSERT_FALSE(down.headers.empty());
            for (std::size_t i = 0; i < down.headers.size(); ++i) {
                EXPECT_EQ(down.headers[i].chunk, i);
                EXPECT_EQ(down.headers[i].paddingLength, 0);
            }
            EXPECT_EQ(down.headers[0].dataLength, client::announcingResponseHeader().size());
        }
    }
}

// A client whose frames fall out of step loses its connection at once, with a line in the log.
TEST_F(TunnelTest, TheReferenceServerEndsAConnectionWhoseFramesFallOutOfStep) {
    test::EchoServer echo;
    auto server = startServer();
    ServerConnection connection(server.port);
    TlsSocket& tls = connection.tls;

    Bytes wire;
    vision::appendFrame(wire, 0, requestFor(echo.port()), {});
    vision::appendFrame(wire, 1, Bytes{'o', 'k'}, {});
    asio::write(tls, asio::buffer(wire));
    Downward down(tls, true);
    auto expected = client::announcingResponseHeader();
    expected.insert(expected.end(), {'o', 'k'});
    EXPECT_EQ(down.read(expected.size()), expected);
    wire.clear();
    vision::appendFrame(wire, 7, Bytes{'l', 'a', 't', 'e'}, {});
    asio::write(tls, asio::buffer(wire));
    EXPECT_TRUE(down.read(1).empty());  // the end, though the client never ended its side
    EXPECT_NE(server.process->output().find("broke its vision framing: vision frame out of sequence: chunk 7 where 2 "
                                            "was due"),
              std::string::npos);
}

}  // namespace
}  // namespace fernway::client
