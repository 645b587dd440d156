// The page in a real browser, talking to the application through the loopback bridge: Debian's
// Chromium loads the page from the bridge, takes the token from the URL fragment and runs the
// page's bridge checks, which it reports back through a call.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fake_call_target.h"
#include "shell/loopback_bridge.h"
#include "support/child_process.h"
#include "test_page.h"

namespace fernway::shell {
namespace {

using namespace std::chrono_literals;

TEST(LoopbackPage, RunsInChromiumAgainstTheBridge) {
    if (!test::runCommand({"chromium", "--version"}, 30s).ok()) GTEST_SKIP() << "no chromium";
    test::FakeCallTarget target;
    auto bridge = LoopbackBridge::Start(target, test::findTestPageFile);
    ASSERT_TRUE(bridge.ok()) << bridge.error().text();
    test::TempDir profile;
    auto browser = test::ChildProcess::start(
        {"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-extensions",
         "--user-data-dir=" + (profile.path() / "profile").string(), (*bridge)->url() + "#token=" + (*bridge)->token()},
        profile.path() / "chromium.log");
    ASSERT_TRUE(browser.ok()) << browser.error().text();

    const auto until = std::chrono::steady_clock::now() + 90s;
    while (target.reports().empty() && browser->running() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    browser->stop();
    (*bridge)->Stop();
    ASSERT_EQ(target.reports().size(), 1u) << browser->output();
    const auto report = target.reports().front();
    EXPECT_TRUE(report.value("ok", false)) << report.dump();
    RecordProperty("round_trip_median_ms", std::to_string(report.value("latencyMs", -1.0)));
    std::printf("loopback bridge round trip from the page, median: %.3f ms\n", report.value("latencyMs", -1.0));
}

}  // namespace
}  // namespace fernway::shell
