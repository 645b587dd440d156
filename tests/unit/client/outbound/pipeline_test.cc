// The pipeline's promise to the layers: a layer that fails has what the dialer and the earlier
// layers opened closed for it, once, and nothing after it runs.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/outbound/outbound_pipeline.h"
#include "run_coroutine.h"
#include "support/faulty_conn.h"
#include "transport/wrapped_conn.h"

namespace fernway::client {
namespace {

using test::FaultyConn;
using test::runToEnd;

// What the layers of one run did, in order.
struct Trace {
    // A layer is listed as soon as it is applied, so the one that fails is listed too.
    std::vector<int> applied;
    std::vector<int> closedWrappers;
};

// Notes its index before closing what it wraps, so closing the outermost wrapper lists the indexes
// from the outside in. It holds the trace by reference, and the trace must outlive it.
class CountedWrapper final : public transport::WrappedConn {
public:
    CountedWrapper(std::shared_ptr<transport::Conn> wrapped, int layerIndex, Trace& runTrace)
        : WrappedConn(std::move(wrapped)), index(layerIndex), trace(runTrace) {}
    base::Status Close() override {
        trace.closedWrappers.push_back(index);
        return conn->Close();
    }

private:
    int index;
    Trace& trace;
};

// A null connection stands for a dial that is refused.
class GivenDialer final : public OutboundDialer {
public:
    explicit GivenDialer(std::shared_ptr<transport::Conn> dialed) : conn(std::move(dialed)) {}
    boost::asio::awaitable<ConnResult> dial(const OutboundRequest&) override {
        if (!conn) co_return base::errorf("refused");
        co_return conn;
    }

private:
    std::shared_ptr<transport::Conn> conn;
};

// Wraps the connection, or fails when told to.
class TestLayer final : public OutboundLayer {
public:
    TestLayer(int layerIndex, bool failing, Trace& runTrace) : index(layerIndex), fails(failing), trace(runTrace) {}
    boost::asio::awaitable<ConnResult> apply(std::shared_ptr<transport::Conn> conn, const OutboundRequest&) override {
        trace.applied.push_back(index);
        // Lets go of the connection without closing it, so any close the test counts after a
        // failure was started by the pipeline.
        if (fails) co_return base::errorf("layer {} failed", index);
        co_return std::make_shared<CountedWrapper>(std::move(conn), index, trace);
    }

private:
    int index;
    bool fails;
    Trace& trace;
};

TEST(OutboundPipeline, AFailingLayerHasWhatWasOpenedBeforeItClosedOnce) {
    constexpr int kLayers = 3;
    const OutboundRequest request{"example.com", 443, "example.com:443"};
    struct Case {
        int failingLayer;  // -1: none fails
        std::vector<int> applied;
        // The last wrapper made before the failure is closed, and it closes each one beneath it.
        std::vector<int> closedWrappers;
    };
    // With layer 2 failing, layers 0 and 1 have already wrapped the connection. Closing wrapper 1
    // records 1 and closes wrapper 0, which records 0 and closes the dialled connection: {1, 0}
    // and one close. With layer 0 failing there is no wrapper yet, so the list is empty and the
    // dialled connection is closed directly.
    const Case cases[] = {
        {0, {0}, {}},
        {1, {0, 1}, {0}},
        {2, {0, 1, 2}, {1, 0}},
        {-1, {0, 1, 2}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "failing layer " << c.failingLayer);
        auto dialed = std::make_shared<FaultyConn>();
        Trace trace;
        OutboundPipeline pipeline(std::make_unique<GivenDialer>(dialed));
        for (int i = 0; i < kLayers; ++i) pipeline.then(std::make_unique<TestLayer>(i, i == c.failingLayer, trace));
        const auto opened = runToEnd(pipeline.open(request));
        EXPECT_EQ(trace.applied, c.applied);
        EXPECT_EQ(trace.closedWrappers, c.closedWrappers);
        if (c.failingLayer < 0) {
            ASSERT_TRUE(opened.ok());
            // After a success the connection belongs to the caller, so the pipeline must leave it
            // open.
            EXPECT_EQ(dialed->closes, 0);
        } else {
            ASSERT_FALSE(opened.ok());
            EXPECT_EQ(opened.error().text(), fmt::format("layer {} failed", c.failingLayer));
            // Counted on the dialled connection itself: closing each wrapper separately as well as
            // the outermost one would reach it more than once.
            EXPECT_EQ(dialed->closes, 1);
        }
    }
}

// Nothing was opened, so there is nothing to close; the dialer's error must come back unchanged,
// and the layer, which would have succeeded, must not be given a null connection.
TEST(OutboundPipeline, AFailedDialRunsNoLayer) {
    Trace trace;
    OutboundPipeline pipeline(std::make_unique<GivenDialer>(nullptr));
    pipeline.then(std::make_unique<TestLayer>(0, false, trace));
    const auto opened = runToEnd(pipeline.open({"example.com", 443, "example.com:443"}));
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().text(), "refused");
    EXPECT_TRUE(trace.applied.empty());
}

}  // namespace
}  // namespace fernway::client
