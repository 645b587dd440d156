// A lookup that never answers is abandoned at the deadline or at a stop; answers that come in
// time are kept, and literals are never looked up. A resolver that hangs needs control of the
// system's, so the lookup here is one that blocks until the test lets it go.
#include "transport/bounded_resolve.h"

#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "unit/transport/run_on_loop.h"

namespace fernway::transport {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

boost::asio::io_context loop;

// A lookup that blocks until released, and tells when it has ended.
struct HangingLookup {
    std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();
    std::shared_ptr<std::promise<void>> finished = std::make_shared<std::promise<void>>();
    std::future<void> done = finished->get_future();

    ResolveFunction function() {
        return [released = release->get_future().share(),
                finished = finished](const std::string&, const std::string&) -> base::Result<Endpoints> {
            released.wait();
            finished->set_value();
            return Endpoints{};
        };
    }
    // The caller came back while the lookup was still blocked; the lookup still ends by itself.
    void expectAbandonedThenEnds() {
        EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);
        release->set_value();
        done.wait();
    }
};

TEST(BoundedResolve, AHangingLookupIsAbandonedAtTheDeadlineWithoutWaitingForIt) {
    HangingLookup lookup;
    auto result = runOnLoop(loop, resolveWithin({}, "stuck.example", "443", Clock::now() + 50ms, lookup.function()));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), "lookup stuck.example: i/o timeout");
    lookup.expectAbandonedThenEnds();
}

TEST(BoundedResolve, AStopEndsTheWaitForAHangingLookup) {
    HangingLookup lookup;
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(50ms);
        stop.request_stop();
    });
    auto result =
        runOnLoop(loop, resolveWithin(stop.get_token(), "stuck.example", "443", Clock::now() + 60s, lookup.function()));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), "lookup stuck.example: operation was canceled");
    lookup.expectAbandonedThenEnds();
}

TEST(BoundedResolve, AnswersInTimeAreKeptAndLiteralsAreNotLookedUp) {
    const auto loopback = [](const char* ip) {
        return boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address(ip), 443);
    };
    const ResolveFunction mustNotRun = [](const std::string& host, const std::string&) -> base::Result<Endpoints> {
        ADD_FAILURE() << "looked up the literal " << host;
        return Endpoints{};
    };
    struct Case {
        const char* host;
        ResolveFunction resolve;
        Endpoints want;
        const char* error;  // empty: the answer is `want`
    };
    const Case cases[] = {
        {"fast.example",
         [&](const std::string&, const std::string&) -> base::Result<Endpoints> {
             return Endpoints{loopback("127.0.0.1")};
         },
         {loopback("127.0.0.1")},
         ""},
        {"gone.example",
         [](const std::string& host, const std::string&) -> base::Result<Endpoints> {
             return base::errorf("lookup {}: no such host", host);
         },
         {},
         "lookup gone.example: no such host"},
        {"127.0.0.1", mustNotRun, {loopback("127.0.0.1")}, ""},
        {"::1", mustNotRun, {loopback("::1")}, ""},
        {"localhost", systemResolve, {}, ""},
        {"no-such-host.invalid", systemResolve, {}, "lookup no-such-host.invalid: no such host"},
    };
    for (const auto& c : cases) {
        auto result = runOnLoop(loop, resolveWithin({}, c.host, "443", Clock::now() + 30s, c.resolve));
        if (*c.error) {
            ASSERT_FALSE(result.ok()) << c.host;
            EXPECT_EQ(result.error().text(), c.error);
            continue;
        }
        ASSERT_TRUE(result.ok()) << c.host << ": " << result.error().text();
        if (!c.want.empty()) {
            EXPECT_EQ(*result, c.want) << c.host;
            continue;
        }
        ASSERT_FALSE(result->empty()) << c.host;
        for (const auto& endpoint : *result) EXPECT_TRUE(endpoint.address().is_loopback()) << c.host;
    }
}

}  // namespace
}  // namespace fernway::transport
