// A lookup that never answers is abandoned at the deadline; answers that come in time are kept.
// A resolver that hangs needs control of the system's, so the lookup here is one that blocks
// until the test lets it go.
#include "backend_client/bounded_resolve.h"

#include <future>
#include <memory>

#include <gtest/gtest.h>

namespace fernway::backend_client {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(BoundedResolve, AHangingLookupIsAbandonedAtTheDeadlineWithoutWaitingForIt) {
    auto release = std::make_shared<std::promise<void>>();
    auto finished = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto hanging = [released, finished](const std::string&, const std::string&) -> base::Result<Endpoints> {
        released.wait();
        finished->set_value();
        return Endpoints{};
    };
    auto result = resolveBefore("stuck.example", "443", Clock::now() + 50ms, hanging);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), "lookup stuck.example: i/o timeout");
    // The call came back while the lookup was still blocked.
    auto done = finished->get_future();
    EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);
    release->set_value();
    done.wait();  // the abandoned lookup still ends by itself
}

TEST(BoundedResolve, AnswersInTimeAreKept) {
    const boost::asio::ip::tcp::endpoint loopback(boost::asio::ip::make_address("127.0.0.1"), 443);
    struct Case {
        const char* host;
        ResolveFunction resolve;
        const char* error;  // empty: the answer is the loopback endpoint
    };
    const Case cases[] = {
        {"fast.example",
         [&](const std::string&, const std::string&) -> base::Result<Endpoints> { return Endpoints{loopback}; }, ""},
        {"gone.example",
         [](const std::string& host, const std::string&) -> base::Result<Endpoints> {
             return base::errorf("lookup {}: no such host", host);
         },
         "lookup gone.example: no such host"},
        {"127.0.0.1", systemResolve, ""},
        {"no-such-host.invalid", systemResolve, "lookup no-such-host.invalid: no such host"},
    };
    for (const auto& c : cases) {
        auto result = resolveBefore(c.host, "443", Clock::now() + 30s, c.resolve);
        if (*c.error) {
            ASSERT_FALSE(result.ok()) << c.host;
            EXPECT_EQ(result.error().text(), c.error);
        } else {
            ASSERT_TRUE(result.ok()) << c.host << ": " << result.error().text();
            EXPECT_EQ(*result, Endpoints{loopback}) << c.host;
        }
    }
}

}  // namespace
}  // namespace fernway::backend_client
