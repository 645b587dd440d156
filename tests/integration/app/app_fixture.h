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
