/*
 * Exercises how a session starts its services, stops them within a time bound and finds them by
 * type. startWith registers the services and starts the session; a fake service then spawns one
 * coroutine through the session's tasks. Session::stop has to reach the services that started and
 * report whether their tasks ended in time. The tests declare services before the session, so
 * these are destroyed after it; the coroutines use the members of their service and need it alive.
 */
#include "client/session/session.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "config/client_config.h"

namespace fernway::client {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A service with one background task. A cooperative one ends its task when the session is
// cancelled; a hanging one ignores cancellation and sleeps far past any stop bound.
class FakeService final : public SessionService {
public:
    explicit FakeService(bool ignoresCancellation) : hangs(ignoresCancellation) {}

    std::string_view name() const override { return hangs ? "hanging" : "cooperative"; }
    base::Status start(SessionContext& session) override {
        started = true;
        // The coroutine gets its own copy of the token. It must not keep the session reference,
        // because the context behind it is a local of startWith and is gone once that returns.
        auto token = session.tasks.token();
        session.tasks.spawn(session.io.get_executor(), run(token));
        return {};
    }
    void stop() override { stopped = true; }

    // Atomic because the coroutine sets taskEnded on a session thread while the test thread reads
    // it.
    std::atomic<bool> started = false, stopped = false, taskEnded = false;

private:
    asio::awaitable<void> run(std::stop_token token) {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        const auto giveUp = std::chrono::steady_clock::now() + 60s;
        // Cancellation is polled between waits, so a cooperative task notices it about 10 ms later
        // at most. A hanging task skips the token check and leaves only at the 60 s limit.
        while (std::chrono::steady_clock::now() < giveUp && (hangs || !token.stop_requested())) {
            timer.expires_after(10ms);
            co_await timer.async_wait(asio::use_awaitable);
        }
        // Reached only when the loop ends normally. A timer wait that fails throws out of co_await
        // and leaves the flag false.
        taskEnded = true;
    }

    const bool hangs;
};

// Empty types that do not derive from SessionService, which shows that the registry accepts and
// finds objects by type alone.
struct ServiceA {};
struct ServiceB {};

// Registers `services` in order and starts the session on `threads` threads.
template <class... Services>
void startWith(Session& session, const config::ClientConfig& config, unsigned threads,
               const std::shared_ptr<Services>&... services) {
    (session.services().add(services), ...);
    SessionContext context{session.io(), session.tasks(), config, "127.0.0.1", "1080"};
    session.start(context, threads);
}

TEST(SessionTest, StopsEveryServiceWithinItsBoundWhenOneHangs) {
    config::ClientConfig config;
    auto cooperative = std::make_shared<FakeService>(false);
    auto hanging = std::make_shared<FakeService>(true);
    Session session;
    startWith(session, config, 2, cooperative, hanging);
    ASSERT_TRUE(cooperative->started);
    ASSERT_TRUE(hanging->started);

    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(session.stop(500ms)) << "the hanging task cannot have finished";
    const auto took = std::chrono::steady_clock::now() - before;

    EXPECT_TRUE(cooperative->stopped);
    EXPECT_TRUE(hanging->stopped);
    EXPECT_TRUE(cooperative->taskEnded);
    EXPECT_FALSE(hanging->taskEnded);
    // The lower bound shows that stop gave the hanging task its full 500 ms. The upper one is
    // generous for slow machines yet far below the 60 s that task would take.
    EXPECT_GE(took, 500ms);
    EXPECT_LT(took, 5s) << "stop must not wait for the hanging task";
    EXPECT_TRUE(session.stop(0ms)) << "a second stop does nothing";
}

TEST(SessionTest, StopReportsSuccessWhenEveryTaskEnds) {
    config::ClientConfig config;
    auto service = std::make_shared<FakeService>(false);
    Session session;
    // One thread is enough, since the task gives it up at each timer wait.
    startWith(session, config, 1, service);
    EXPECT_TRUE(session.stop(5s));
    EXPECT_TRUE(service->taskEnded);
}

TEST(SessionServicesTest, LooksServicesUpByTypeAndLeavesAbsentOnesAbsent) {
    SessionServices services;
    EXPECT_EQ(services.get<ServiceA>(), nullptr);
    auto a = std::make_shared<ServiceA>();
    services.add(a);
    EXPECT_EQ(services.get<ServiceA>(), a);
    EXPECT_EQ(services.get<ServiceB>(), nullptr);
}

// A service that cannot start is logged and left out: it is never stopped, and the others run.
TEST(SessionServicesTest, AServiceThatFailsToStartIsNotStopped) {
    class Failing final : public SessionService {
    public:
        std::string_view name() const override { return "failing"; }
        base::Status start(SessionContext&) override { return base::errorf("port taken"); }
        void stop() override { stopped = true; }
        bool stopped = false;
    };
    config::ClientConfig config;
    auto failing = std::make_shared<Failing>();
    auto working = std::make_shared<FakeService>(false);
    Session session;
    // The failing service is registered first, so the working one proves that starting goes on
    // after an error.
    startWith(session, config, 1, failing, working);
    EXPECT_TRUE(session.stop(5s));
    EXPECT_FALSE(failing->stopped);
    EXPECT_TRUE(working->stopped);
}

}  // namespace
}  // namespace fernway::client
