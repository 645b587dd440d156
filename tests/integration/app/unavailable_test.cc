// What connecting must not pretend to do: point the system proxy at a bridge that is not
// listening; and the command-line client refusing a full tunnel it has no keys for.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "app_fixture.h"
#include "base/file.h"

namespace fernway::app {
namespace {

using namespace std::chrono_literals;

json paramsFor(uint16_t port) {
    return {{"address", fmt::format("127.0.0.1:{}", port)},
            {"user_id", kUser},
            {"server_name", "www.example.com"},
            {"public_key", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"},
            {"short_id", "0123456789abcdef"},
            {"fingerprint", "chrome"}};
}

// Searches the entries the page gets, not the captured log file, since the user must be able to
// see the reason.
bool loggedForThePage(App& app, std::string_view text) {
    for (const auto& entry : app.connection().GetConnectionLogs())
        if (entry["message"].get<std::string>().find(text) != std::string::npos) return true;
    return false;
}

// Another program listening where the bridge would.
class PortHolder {
public:
    // SOCK_CLOEXEC keeps the descriptor out of child processes, where a copy would hold the port
    // after the destructor has closed this one.
    explicit PortHolder(uint16_t port) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Earlier tests leave connections to this port in TIME_WAIT; a listener may still bind, and
        // Linux never lets a second listener (the bridge) share the port.
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // True only when both steps succeeded. Binding alone would not do: with SO_REUSEADDR it is
        // the listening socket that keeps others off the port.
        held = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 1) == 0;
    }
    ~PortHolder() { ::close(fd); }
    // A copy would close the same descriptor a second time.
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    const int fd;
    bool held = false;
};

using UnavailableTest = AppTest;

TEST_F(UnavailableTest, TheSystemProxyStaysOffWhenTheBridgeCannotListen) {
    // Has to hold the port before Connect, which is when the bridge tries to listen.
    PortHolder other(8888);
    ASSERT_TRUE(other.held) << "port 8888 is in use already";
    auto app = makeApp();
    // With the automatic switch off the proxy would stay off anyway, and the check after
    // connecting would prove nothing.
    ASSERT_TRUE(app->systemProxy().GetAutoSystemProxy());
    // Nothing listens on the server's port either, and Connect still succeeds, so the bridge is
    // the reason left for keeping the proxy off.
    ASSERT_TRUE(app->connection().Connect(paramsFor(test::freePort())).ok());
    constexpr std::string_view kWhy = "the HTTP proxy bridge is not running (is port 8888 taken by another program?)";
    EXPECT_FALSE(systemProxyOn()) << "connecting switched the system proxy on";
    EXPECT_TRUE(loggedForThePage(*app, fmt::format("System proxy not enabled: {}", kWhy))) << app->connection().GetConnectionLogs().dump(2);

    // The second way to the same setting: what connecting only logs, an explicit request must get
    // back as an error, with the same reason.
    const auto asked = app->Call("SetSystemProxy", json::array({true}));
    ASSERT_FALSE(asked.ok());
    EXPECT_EQ(asked.error().text(), kWhy);
    EXPECT_FALSE(systemProxyOn()) << "the page's switch turned the system proxy on";
    ASSERT_TRUE(app->connection().Disconnect().ok());
}

TEST_F(UnavailableTest, TheCommandLineClientRefusesAFullTunnelWithoutItsKeys) {
    struct Case {
        std::string off, on, refusal;
    };
    // The section name is part of the text to find, because "enabled: false" alone could match
    // another section. The line break and the indentation must match the example file exactly.
    const Case cases[] = {
        {"vod:\n    enabled: false", "vod:\n    enabled: true",
         "fernway-cli: failed to create vod client: failed to create obfuscator: key must be 32 bytes\n"},
    };
    for (const auto& c : cases) {
        auto example = base::readFile(FERNWAY_SOURCE_DIR "/examples/client.yaml").value();
        // Stops the test when the example file has changed; replace() would throw
        // std::out_of_range for a position of npos.
        ASSERT_NE(example.find(c.off), std::string::npos) << c.off;
        example.replace(example.find(c.off), c.off.size(), c.on);
        // The stream closes at the end of the statement, so the client reads a complete file.
        std::ofstream(home.path() / "client.yaml") << example;

        auto cli = test::ChildProcess::start({FERNWAY_CLI, "run", (home.path() / "client.yaml").string()},
                                             home.path() / "cli.log");
        ASSERT_TRUE(cli.ok());
        // Up to 200 x 50 ms = 10 s for the client to give up; one that accepted the configuration
        // would keep running.
        for (int i = 0; i < 200 && cli->running(); ++i) std::this_thread::sleep_for(50ms);
        ASSERT_FALSE(cli->running()) << c.on << ": it runs instead of refusing";
        EXPECT_EQ(cli->exitCode(), 1) << c.on;
        // The whole output is compared, so the refusal must be the only thing printed, with
        // nothing before it that looks like a start.
        EXPECT_EQ(cli->output(), c.refusal);
    }
}

}  // namespace
}  // namespace fernway::app
