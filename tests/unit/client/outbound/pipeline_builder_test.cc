// The pipeline as the session builds it, over a transport registered by the test: the
// transport named is the one dialled, the settings choose the VLESS header or the Z-Aduza packet,
// and a failed opening closes the dialled connection once.
#include "client/outbound/pipeline_builder.h"

#include <gtest/gtest.h>

#include "client/compression/chunk_framing.h"
#include "run_coroutine.h"
#include "support/faulty_conn.h"
#include "vless/request_parser.h"
#include "zaduza/packet.h"

namespace fernway::client {
namespace {

using test::FaultyConn;
using test::runToEnd;

constexpr const char* kUser = "27848739-7e62-4138-9fd3-098a63964b6b";
// The port differs from the 443 in the server's address, so a header that carried the server's
// port instead of the destination's would fail the checks.
const OutboundRequest kRequest{"example.com", 8443, "example.com:8443"};

// A transport that hands out one prepared connection and remembers what it was built from.
struct TestTransport {
    // Tests may replace this between openings: the factory reads it each time it builds a dialer,
    // so a new connection takes effect with the next pipeline.
    std::shared_ptr<FaultyConn> conn = std::make_shared<FaultyConn>();
    // Counts dialers built, not calls to dial(); zero therefore means that the registry's factory
    // was not even reached.
    int made = 0;
    std::string server;
    std::optional<vless::MultihopInfo> next;

    // The factory keeps a pointer to this object and writes into its fields, so the object must
    // stay in place for as long as the registry may build from it.
    void registerIn(DialerRegistry& registry, std::string name) {
        registry.add(std::move(name), [this](const DialerContext& context, const DialerRegistry&) {
            ++made;
            server = context.server;
            next = context.next;
            return std::make_unique<Dialer>(conn);
        });
    }

    // Shares the prepared connection instead of making one, so the test can still inspect its
    // counters and bytes after the pipeline is gone.
    class Dialer final : public OutboundDialer {
    public:
        explicit Dialer(std::shared_ptr<FaultyConn> given) : conn(std::move(given)) {}
        boost::asio::awaitable<ConnResult> dial(const OutboundRequest&) override {
            co_return std::shared_ptr<transport::Conn>(conn);
        }

    private:
        std::shared_ptr<FaultyConn> conn;
    };
};

// The address differs from the server's in settings(), so a test can tell which of the two reached
// the transport as the next hop.
vless::MultihopInfo exitNode() {
    vless::MultihopInfo exit;
    exit.NextHopAddress = "exit.example";
    exit.NextHopPort = 443;
    exit.PublicKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
    exit.ShortID = "0123456789abcdef";
    exit.UserID = kUser;
    return exit;
}

class PipelineBuilderTest : public ::testing::Test {
protected:
    PipelineBuilderTest() { transport.registerIn(transports, "test"); }

    PipelineSettings settings(bool zaduza) const {
        PipelineSettings s;
        s.transport = "test";
        s.server = "server.example:443";
        s.userID = *crypto::ParseUUID(kUser);
        s.zaduza = zaduza;
        return s;
    }

    // Builds and opens in one step, for tests that expect the build to succeed; a build error is
    // recorded as a failure and returned. The pipeline is destroyed on return, so an opened
    // connection has to live without it.
    ConnResult open(PipelineSettings s) {
        auto pipeline = buildPipeline(transports, camouflage, std::move(s), log, stop.get_token());
        EXPECT_TRUE(pipeline.ok()) << pipeline.error().text();
        if (!pipeline) return pipeline.error();
        return runToEnd(pipeline->open(kRequest));
    }

    DialerRegistry transports = standardTransports();
    TestTransport transport;
    reality::Client camouflage{reality::Config{}};
    ConnectionLogSink log;
    std::stop_source stop;
};

TEST_F(PipelineBuilderTest, TheNamedTransportIsTheOneDialled) {
    auto s = settings(false);
    s.next = exitNode();
    ASSERT_TRUE(open(s).ok());
    EXPECT_EQ(transport.made, 1);
    EXPECT_EQ(transport.server, "server.example:443");
    ASSERT_TRUE(transport.next);
    EXPECT_EQ(transport.next->NextHopAddress, "exit.example");
}

// Calls buildPipeline directly because open() would record the expected refusal as a test failure.
TEST_F(PipelineBuilderTest, AnUnknownTransportIsRefusedBeforeAnythingIsDialled) {
    auto s = settings(false);
    s.transport = "ws";
    auto pipeline = buildPipeline(transports, camouflage, std::move(s), log, stop.get_token());
    ASSERT_FALSE(pipeline.ok());
    EXPECT_EQ(pipeline.error().text(), "unknown transport: ws");
    EXPECT_EQ(transport.made, 0);
}

TEST_F(PipelineBuilderTest, TheSettingsChooseTheVlessHeaderOrTheZAduzaPacket) {
    for (bool zaduza : {false, true}) {
        SCOPED_TRACE(zaduza ? "Z-Aduza" : "VLESS");
        // A fresh connection for each pass, or the second pass would parse its bytes behind those
        // of the first.
        transport.conn = std::make_shared<FaultyConn>();
        ASSERT_TRUE(open(settings(zaduza)).ok());
        const auto& written = transport.conn->written;
        // Both parsers read the same bytes: the one that fits the setting must accept them and the
        // other must not, which rules out a mix of the two formats.
        auto header = vless::ParseRequestHeader(written);
        auto packet = zaduza::DecryptRequest(kUser, written);
        if (zaduza) {
            ASSERT_TRUE(packet.ok()) << packet.error().text();
            EXPECT_EQ(packet->Address, kRequest.host);
            EXPECT_EQ(packet->Port, kRequest.port);
            // The parser can also succeed without yielding a header, so both that and an error
            // count as "not a VLESS header".
            EXPECT_FALSE(header.ok() && *header);
        } else {
            ASSERT_TRUE(header.ok() && *header);
            EXPECT_EQ((*header)->size, written.size()) << "the header is written on its own";
            EXPECT_EQ((*header)->header.UserID.String(), kUser);
            EXPECT_EQ((*header)->header.Port, kRequest.port);
            EXPECT_EQ(std::string((*header)->header.Address.begin(), (*header)->header.Address.end()), kRequest.host);
            EXPECT_FALSE(packet.ok());
        }
    }
}

TEST_F(PipelineBuilderTest, AnOpeningThatCannotBeSentClosesTheDialledConnectionOnce) {
    struct Case {
        const char* name;
        bool zaduza;
        bool multihop;
        bool writeFails;
        // Matched as a part of the error text, since the first case stops inside a message that
        // goes on with the total length: "(written 0/" is followed by a number the table does not
        // fix.
        const char* error;
    };
    const Case cases[] = {
        {"VLESS header, write fails", false, false, true,
         "failed to send Vless header: failed to write Vless header (written 0/"},
        {"Z-Aduza packet, write fails", true, false, true, "failed to write Z-Aduza packet: injected failure"},
        {"Z-Aduza packet with a next hop", true, true, false, "the Z-Aduza packet cannot carry the multi-hop addon"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        transport.conn = std::make_shared<FaultyConn>();
        // The third case injects nothing: there the opening must fail by itself, because of the
        // next hop, and still close the connection.
        if (c.writeFails) transport.conn->failOn(FaultyConn::Operation::write, 1);
        auto s = settings(c.zaduza);
        if (c.multihop) s.next = exitNode();
        const auto opened = open(s);
        ASSERT_FALSE(opened.ok());
        EXPECT_NE(opened.error().text().find(c.error), std::string::npos) << opened.error().text();
        // Exactly one: zero would leave the dialled connection open, two would mean that both the
        // failing step and the pipeline closed it.
        EXPECT_EQ(transport.conn->closes, 1);
        EXPECT_TRUE(transport.conn->written.empty());
    }
}

}  // namespace
}  // namespace fernway::client
