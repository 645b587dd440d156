// The network services' proxies through the networksetup tool: a stand-in tool on PATH answers as
// macOS's does and records what it was asked; without the tool every call fails.
#include "platform/network_service_proxies.h"

#include <sys/stat.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/file.h"
#include "support/child_process.h"
#include "unit/platform/scoped_env.h"

namespace fernway::platform {
namespace {

using ::testing::ElementsAre;

// Replaces the system's tool by a shell script found through PATH, so each test sees both sides:
// what the code makes of canned answers, and the exact argument lines it sent.
class NetworkServiceProxiesTest : public ::testing::Test {
protected:
    // A networksetup that lists three services (the first disabled), reads back `web` and `pac`,
    // fails every setting of the service "Broken", and appends its arguments to calls.log.
    void installTool(const std::string& web, const std::string& pac) {
        const auto tool = dir.path() / "networksetup";
        // The temporary stream closes at the end of this statement, so the script is complete on
        // disk before it is made executable and run. Both answers land inside single quotes in the
        // script and so must not contain one.
        std::ofstream(tool) << "#!/bin/sh\n"
                            << "echo \"$@\" >> '" << (dir.path() / "calls.log").string() << "'\n"
                            << "case \"$1\" in\n"
                            << "  -listallnetworkservices) printf 'An asterisk (*) denotes that a network service "
                               "is disabled.\\n*Bluetooth PAN\\n\\n  Wi-Fi  \\nEthernet\\n' ;;\n"
                            << "  -getwebproxy) echo '" << web << "' ;;\n"
                            << "  -getautoproxyurl) echo '" << pac << "' ;;\n"
                            << "  *) [ \"$2\" = Broken ] && exit 4 ;;\n"
                            << "esac\n"
                            << "exit 0\n";
        ::chmod(tool.c_str(), 0755);
        env.set("PATH", dir.path().string() + ":/usr/bin:/bin");
    }
    // A log that was never created reads as empty text, the same as no calls.
    std::string calls() {
        auto text = base::readFile((dir.path() / "calls.log").string());
        return text ? *text : std::string();
    }

    test::TempDir dir;
    test::ScopedEnv env;
};

TEST_F(NetworkServiceProxiesTest, ListsTheServicesInOrderWithTheDisabledOnesMarked) {
    installTool("Enabled: No", "URL: (null)");
    auto services = networkServiceProxies()->services();
    ASSERT_TRUE(services) << services.error().text();
    std::vector<std::pair<std::string, bool>> seen;
    // The canned listing holds a notice line, a blank line and a padded name. The parser has to
    // drop the first two, trim "  Wi-Fi  " and turn the leading star of "*Bluetooth PAN" into the
    // flag.
    for (const auto& service : *services) seen.emplace_back(service.name, service.disabled);
    EXPECT_THAT(seen, ElementsAre(std::pair{std::string("Bluetooth PAN"), true}, std::pair{std::string("Wi-Fi"), false},
                                  std::pair{std::string("Ethernet"), false}));
}

TEST_F(NetworkServiceProxiesTest, SetsAndReadsBackThroughTheToolsArguments) {
    installTool("Enabled: Yes", "URL: file:///p.pac");
    auto proxies = networkServiceProxies();
    EXPECT_TRUE(proxies->setAutoProxyURL("Wi-Fi", "file:///p.pac"));
    EXPECT_TRUE(proxies->enableAutoProxy("Wi-Fi"));
    EXPECT_TRUE(proxies->clearSocksProxy("Wi-Fi"));
    EXPECT_TRUE(proxies->webProxyEnabled("Wi-Fi"));
    EXPECT_TRUE(proxies->autoProxyURLSet("Wi-Fi"));
    // One line per run of the tool, in call order, so an extra or repeated call would fail here
    // too. The comparison comes before the "Broken" call below, which adds a line of its own.
    EXPECT_EQ(calls(),
              "-setautoproxyurl Wi-Fi file:///p.pac\n-setautoproxystate Wi-Fi on\n-setsocksfirewallproxy Wi-Fi empty\n"
              "-getwebproxy Wi-Fi\n-getautoproxyurl Wi-Fi\n");
    // The script leaves with 4 for this service name, and that status has to reach the caller's
    // error text.
    EXPECT_EQ(proxies->enableAutoProxy("Broken").error().text(), "exit status 4");
}

TEST_F(NetworkServiceProxiesTest, ReadsBackNothingSetWhenTheToolSaysSo) {
    installTool("Enabled: No", "URL: (null)");
    EXPECT_FALSE(networkServiceProxies()->webProxyEnabled("Wi-Fi"));
    // Installing again overwrites the script, now with an empty line as the URL answer; that
    // counts as no URL, just as a missing one does.
    installTool("Enabled: No", "");
    EXPECT_FALSE(networkServiceProxies()->autoProxyURLSet("Wi-Fi"));
}

TEST_F(NetworkServiceProxiesTest, WithoutTheToolEveryCallFails) {
    // PATH now holds just the temporary directory, where no script was installed, so the start
    // itself fails.
    env.set("PATH", dir.path().string());
    auto proxies = networkServiceProxies();
    auto services = proxies->services();
    ASSERT_FALSE(services);
    EXPECT_TRUE(services.error().text().starts_with("failed to start networksetup: ")) << services.error().text();
    EXPECT_FALSE(proxies->setAutoProxyURL("Wi-Fi", "file:///p.pac"));
    // The two readers test false here exactly as they do when the tool answers that nothing is
    // set.
    EXPECT_FALSE(proxies->webProxyEnabled("Wi-Fi"));
    EXPECT_FALSE(proxies->autoProxyURLSet("Wi-Fi"));
}

}  // namespace
}  // namespace fernway::platform
