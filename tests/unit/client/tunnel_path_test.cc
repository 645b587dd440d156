// The SOCKS5 reply of a tunnelled request follows the upstream: general failure when the
// pipeline could not be opened, success when it was, and a success that cannot be told closes
// the upstream again.
#include "client/tunnel_path.h"

#include <gtest/gtest.h>

#include "outbound/run_coroutine.h"
#include "socks5/server_dialogue.h"
#include "support/faulty_conn.h"

namespace fernway::client {
namespace {

using test::FaultyConn;

class OneConnDialer final : public OutboundDialer {
public:
    explicit OneConnDialer(std::shared_ptr<FaultyConn> given) : conn(std::move(given)) {}
    boost::asio::awaitable<ConnResult> dial(const OutboundRequest&) override {
        co_return std::shared_ptr<transport::Conn>(conn);
    }

private:
    std::shared_ptr<FaultyConn> conn;
};

class FailingLayer final : public OutboundLayer {
public:
    boost::asio::awaitable<ConnResult> apply(std::shared_ptr<transport::Conn>, const OutboundRequest&) override {
        co_return base::errorf("no opening");
    }
};

std::vector<std::uint8_t> reply(std::uint8_t code) {
    const auto bytes = socks5::Reply(code);
    return {bytes.begin(), bytes.end()};
}

TEST(TunnelPath, TheLocalApplicationHearsHowTheUpstreamWent) {
    struct Case {
        const char* name;
        bool pipelineFails;
        bool replyFails;
        std::vector<std::uint8_t> heard;  // by the local application
        bool upstream;                    // handed on to the relay
        int upstreamCloses;
    };
    const Case cases[] = {
        {"pipeline fails", true, false, reply(socks5::kGeneralFailure), false, 1},
        {"pipeline opens", false, false, reply(socks5::kSucceeded), true, 0},
        {"pipeline opens, reply cannot be sent", false, true, {}, false, 1},
    };
    const OutboundRequest request{"example.com", 443, "example.com:443"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = std::make_shared<FaultyConn>();
        FaultyConn local;
        if (c.replyFails) local.failOn(FaultyConn::Operation::write, 1);
        OutboundPipeline pipeline(std::make_unique<OneConnDialer>(server));
        if (c.pipelineFails) pipeline.then(std::make_unique<FailingLayer>());
        const auto upstream = test::runToEnd(openUpstream(pipeline, request, local));
        EXPECT_EQ(local.written, c.heard);
        EXPECT_EQ(upstream.get(), c.upstream ? server.get() : nullptr);
        EXPECT_EQ(server->closes, c.upstreamCloses);
    }
}

}  // namespace
}  // namespace fernway::client
