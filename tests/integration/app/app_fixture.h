// An App in a temporary home, with in-memory system proxy settings and an exit that is only
// recorded, so tests can connect, quit and look at what was left behind.
#pragma once

#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include "app/app.h"
#include "platform/fake/memory_proxy_settings.h"
#include "support/child_process.h"
#include "support/log_capture.h"

namespace fernway::app {

// The reference server's user and the key of the tunnel settings the tests connect with.
inline constexpr const char* kUser = "27848739-7e62-4138-9fd3-098a63964b6b";
inline constexpr const char* kPublicKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

class AppTest : public ::testing::Test {
protected:
    AppOptions optionsFor() {
        AppOptions options;
        options.home = home.path();
        options.logDir = home.path() / "logs";
        options.localSocks5 = "127.0.0.1:0";
        options.proxySettings = proxy;
        options.exitProcess = [this](int code) { exitCode = code; };
        return options;
    }

    std::unique_ptr<App> makeApp() { return App::NewApp(optionsFor()); }

    // A peer process, logging to `log` in the home directory, once its port answers.
    test::ChildProcess start(const std::vector<std::string>& argv, uint16_t port, const char* log) {
        auto child = test::ChildProcess::start(argv, home.path() / log);
        EXPECT_TRUE(child.ok());
        auto ready = test::waitForPort(*child, port, std::chrono::seconds(10));
        EXPECT_TRUE(ready.ok()) << ready.error().text() << "\n" << child->output();
        return std::move(*child);
    }

    bool systemProxyOn() const {
        const auto values = proxy->values();
        const auto it = values.find("ProxyEnable");
        return it != values.end() && std::get<std::uint32_t>(it->second) == 1;
    }

    bool logged(std::string_view part) const {
        for (const auto& line : capturedLog.lines())
            if (line.find(part) != std::string::npos) return true;
        return false;
    }

    test::TempDir home;
    std::shared_ptr<platform::MemoryProxySettings> proxy = std::make_shared<platform::MemoryProxySettings>();
    std::atomic<int> exitCode{-1};
    test::LogCapture capturedLog;
};

}  // namespace fernway::app
