// The vOD switch and what Connect does with it on before any tunnel exists: the check that the
// tunnel can be made here, and the panel's refusals, each failing Connect with its reason for the
// page and leaving the program disconnected.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include "app_fixture.h"
#include "base/file.h"
#include "vod/client.h"

namespace fernway::app {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A loopback panel that answers each connection with the next of its answers, and counts them.
class ScriptedPanel {
public:
    // Port 0 lets the kernel pick a free port. The acceptor already listens when the constructor
    // body runs, so a client that connects before serve() reaches accept waits in the backlog.
    explicit ScriptedPanel(std::vector<std::pair<int, std::string>> scripted)
        : answers(std::move(scripted)), acceptor(io, {asio::ip::address_v4::loopback(), 0}) {
        thread = std::thread([this] { serve(); });
    }
    ~ScriptedPanel() {
        // A blocking accept does not end when the acceptor closes: wake it with a connection.
        stopping = true;
        // If the script is used up, serve() has already returned and this connection just stays in
        // the backlog; the join then ends at once.
        boost::system::error_code ignored;
        tcp::socket poke(io);
        poke.connect(acceptor.local_endpoint(), ignored);
        thread.join();
    }
    std::uint16_t port() const { return acceptor.local_endpoint().port(); }
    std::size_t served() const { return count; }

private:
    // Handles one connection per scripted answer, in order, then returns. A further connection
    // would get no answer, so a test has to script at least as many answers as it expects
    // requests.
    void serve() {
        for (const auto& [status, body] : answers) {
            boost::system::error_code ec;
            tcp::socket socket = acceptor.accept(ec);
            // Tested after accept returns, so the destructor's wake-up connection is neither
            // counted nor answered.
            if (ec || stopping) return;
            std::string request;
            asio::read_until(socket, asio::dynamic_buffer(request), "\r\n\r\n", ec);
            // Counted before the answer is written, so a client that has its answer finds its
            // request already in served().
            ++count;
            // Content-Length needs bytes, which is what size() gives. "Connection: close" makes
            // the client open a new connection for its next request, which keeps one answer to one
            // connection.
            const std::string answer = fmt::format("HTTP/1.1 {} X\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                                                   status, body.size(), body);
            asio::write(socket, asio::buffer(answer), ec);
            socket.shutdown(tcp::socket::shutdown_send, ec);
        }
    }

    std::vector<std::pair<int, std::string>> answers;
    // Has to stay above the acceptor, which is built from it: members are initialised in the order
    // of their declaration.
    asio::io_context io;
    tcp::acceptor acceptor;
    std::atomic<std::size_t> count{0};
    std::atomic<bool> stopping{false};
    std::thread thread;
};

// Takes CAP_NET_ADMIN out of the calling thread's effective set; capabilities belong to threads.
bool dropNetAdminOnThisThread() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the interface spreads the capability bits over two 32-bit sets, so the kernel
    // reads and writes two elements.
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    // CAP_NET_ADMIN is 12, so this clears bit 12 of data[0] (12 / 32 = 0, 12 % 32 = 12). The
    // permitted set goes back as it was read.
    data[CAP_NET_ADMIN / 32].effective &= ~(1u << (CAP_NET_ADMIN % 32));
    return syscall(SYS_capset, &header, data) == 0;
}

class VODConnectTest : public AppTest {
protected:
    std::filesystem::path settings() const { return home.path() / ".fernway" / "settings.json"; }

    // A server that refuses TCP at once, so the check before connecting fails fast.
    json paramsFor() const {
        return {{"address", "127.0.0.1:1"},
                {"user_id", kUser},
                {"server_name", "www.example.com"},
                {"public_key", kPublicKey},
                {"short_id", "0123456789abcdef"},
                {"fingerprint", "chrome"}};
    }

    // Turns the switch on through the App itself, so the setting is in place before the caller
    // connects. EXPECT is used because ASSERT cannot return from a function that has a value to
    // give back.
    std::unique_ptr<App> vodApp(std::uint16_t panelPort) {
        auto options = optionsFor();
        options.vodPanelPort = panelPort;
        auto app = App::NewApp(options);
        EXPECT_TRUE(app->vod().SetVODEnabled(true).ok());
        return app;
    }

    bool inConnectionLog(App& app, std::string_view type, std::string_view message) {
        for (const auto& entry : app.connection().GetConnectionLogs())
            if (entry["type"] == type && entry["message"] == message) return true;
        return false;
    }
};

TEST_F(VODConnectTest, TheSwitchIsSavedBesideTheOtherFlagsAndReadAtStart) {
    std::filesystem::create_directories(settings().parent_path());
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // an App reads it.
    std::ofstream(settings()) << json{{"auto_system_proxy", false}}.dump();
    // With true first, the second pass starts from a saved true, so reading false shows that the
    // value was overwritten and not just defaulted.
    for (bool wanted : {true, false}) {
        auto app = makeApp();
        ASSERT_TRUE(app->Call("SetVODEnabled", json::array({wanted})).ok()) << wanted;
        EXPECT_EQ(app->Call("GetVODEnabled", json::array()).value(), wanted);
        EXPECT_EQ(base::readFile(settings().string()).value(),
                  fmt::format("{{\n  \"auto_system_proxy\": false,\n  \"vod_enabled\": {}\n}}", wanted));
        // The first App is still alive here; the second one has to get the value from the file.
        EXPECT_EQ(makeApp()->Call("GetVODEnabled", json::array()).value(), wanted) << "the next start reads it";
    }
    std::ofstream(settings()) << R"({"vod_enabled": "true"})";
    EXPECT_FALSE(makeApp()->vod().GetVODEnabled()) << "only a boolean is read";
}

// The routes themselves are undone in the namespace test; here, what the start makes of the file.
TEST_F(VODConnectTest, TheStartTakesAwayWhatACrashedSessionRecorded) {
    const auto journal = home.path() / ".fernway" / "vod_routes.json";
    std::filesystem::create_directories(journal.parent_path());
    struct Case {
        const char* file;
        std::string line;
        bool kept;
    };
    // An empty list is a valid record: there is no route to undo, yet the start still logs the
    // removal and deletes the file.
    const Case cases[] = {
        {R"({"routes": []})", "[App] Removed the vOD routes and DNS settings left by an earlier run", false},
        {"garbage", fmt::format("[App] Warning: failed to undo the vOD changes left by an earlier run: failed to read "
                                "route state {}: not a route list", journal.string()),
         true},
    };
    for (const auto& c : cases) {
        std::ofstream(journal) << c.file;
        // Without this, a line logged in the pass before could satisfy the check.
        capturedLog.clear();
        makeApp();
        EXPECT_TRUE(logged(c.line)) << c.file;
        EXPECT_EQ(std::filesystem::exists(journal), c.kept) << c.file << ": an unreadable file stays for the user";
    }
    // The last case leaves its file in place, so it has to go before the start without one.
    std::filesystem::remove(journal);
    capturedLog.clear();
    makeApp();
    EXPECT_FALSE(logged("left by an earlier run")) << "nothing to say without a file";
}

TEST_F(VODConnectTest, AFailedSaveSaysWhyAndTheSwitchKeepsItsSavedValue) {
    std::filesystem::create_directories(settings());  // a directory where the file should be
    auto app = makeApp();
    const auto saved = app->Call("SetVODEnabled", json::array({true}));
    ASSERT_FALSE(saved.ok());
    EXPECT_TRUE(saved.error().text().starts_with("failed to save settings: ")) << saved.error().text();
    EXPECT_EQ(app->Call("GetVODEnabled", json::array()).value(), false) << "a restart would read false";
}

// Without the capability the panel is never asked: a registration would only use up an address.
TEST_F(VODConnectTest, ConnectSaysWhatToDoWhenTheTunnelCannotBeMadeHere) {
    ScriptedPanel panel({{200, "{}"}});
    auto app = vodApp(panel.port());
    base::Status connected;
    bool dropped = false;
    // The capability is given up on a short-lived thread so that the test's own thread keeps it.
    // The join comes before the results are read, so plain variables are enough.
    std::thread([&] {
        dropped = dropNetAdminOnThisThread();
        if (dropped) connected = app->connection().Connect(paramsFor());
    }).join();
    if (!dropped) GTEST_SKIP() << "skipped: cannot change this thread's capabilities";
    ASSERT_FALSE(connected.ok());
    EXPECT_EQ(connected.error().text(),
              "vOD needs the CAP_NET_ADMIN capability to create its interface and routes: run the program as root, "
              "or grant it with \"sudo setcap cap_net_admin+ep <program>\"");
    EXPECT_TRUE(inConnectionLog(*app, "error", connected.error().text())) << app->connection().GetConnectionLogs().dump(2);
    EXPECT_EQ(panel.served(), 0u);
    EXPECT_FALSE(app->connected());

    auto missingDevice = vod::CheckPrerequisites("/nonexistent/tun");
    ASSERT_FALSE(missingDevice.ok());
    EXPECT_EQ(missingDevice.error().text(),
              "vOD needs the TUN device /nonexistent/tun, which this system does not have: load the driver with "
              "\"sudo modprobe tun\" (in a container, pass the device in, e.g. --device /dev/net/tun)");
}

TEST_F(VODConnectTest, PanelFailuresFailConnectWithTheirReason) {
    // Without the prerequisites Connect would stop at that check, and the panel's errors below
    // could not appear.
    if (auto missing = vod::CheckPrerequisites(); !missing) GTEST_SKIP() << "skipped: " << missing.error().text();
    // A configuration the client accepts, so the cases that begin with it fail at the registration
    // that follows.
    const std::string goodConfig =
        R"({"success":true,"data":{"obfuscation_key":"k","server_public_key":"p","endpoint":"127.0.0.1:9","dns":"1.1.1.1","mtu":1420}})";
    struct Case {
        std::vector<std::pair<int, std::string>> answers;
        const char* error;
        const char* logEntry;  // the page's entry of type "error"
    };
    // The refused configuration has one answer because no registration should follow it. In the
    // second case ip_address is a JSON number where text is expected.
    const Case cases[] = {
        {{{403, R"({"success":false,"message":"banned"})"}},
         "failed to fetch vOD config: server returned status 403",
         "Failed to fetch vOD config: server returned status 403"},
        {{{200, goodConfig}, {200, R"({"success":true,"data":{"ip_address":167772162}})"}},
         "failed to register with vOD server: invalid IP address in response",
         "Failed to register with vOD server: invalid IP address in response"},
        {{{200, goodConfig}, {200, R"({"success":false,"message":"pool exhausted"})"}},
         "failed to register with vOD server: server error: pool exhausted",
         "Failed to register with vOD server: server error: pool exhausted"},
    };
    for (const auto& c : cases) {
        ScriptedPanel panel(c.answers);
        auto app = vodApp(panel.port());
        const auto connected = app->connection().Connect(paramsFor());
        ASSERT_FALSE(connected.ok()) << c.error;
        EXPECT_EQ(connected.error().text(), c.error);
        EXPECT_TRUE(inConnectionLog(*app, "error", c.logEntry)) << app->connection().GetConnectionLogs().dump(2);
        // Shows how far Connect got: one request when the configuration is refused, two when the
        // registration is.
        EXPECT_EQ(panel.served(), c.answers.size());
        EXPECT_FALSE(app->connected());
    }
}

}  // namespace
}  // namespace fernway::app
