// The whole vOD connection between two network namespaces joined by a veth pair: the App (in a
// child process of this binary, inside the client namespace) provisions at the reference server's
// panel, brings "vOD" up and carries a TCP transfer to an address that exists only behind the
// server's tunnel and points the resolver at the server's DNS; Disconnect leaves the routing table
// and the resolver as they were, and after a run killed while connected the next App start puts
// them back. The App's /etc/resolv.conf is the namespace's own: "ip netns exec" bind-mounts
// /etc/netns/<namespace>/resolv.conf over it, so the machine's file is never touched.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "app_fixture.h"
#include "base/file.h"
#include "unit/wireguard/netns_testbed.h"

namespace fernway::app {
namespace {

using namespace std::chrono_literals;
using wireguard::netns::enter;
using wireguard::netns::run;

constexpr const char* kHomeVariable = "FERNWAY_VOD_APP_HOME";
constexpr const char* kNamespaceVariable = "FERNWAY_VOD_APP_NS";
constexpr const char* kServerAddress = "10.97.0.2";
constexpr const char* kBehindTheServer = "10.10.0.1";  // the tunnel gateway on the server's interface
constexpr std::size_t kBytes = 1 << 20;
constexpr const char* kLanResolvConf = "nameserver 10.97.0.2\n";

std::string capture(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[512];
        while (std::fgets(chunk, sizeof chunk, pipe)) out += chunk;
        pclose(pipe);
    }
    return out;
}

AppOptions optionsAt(const std::filesystem::path& home) {
    AppOptions options;
    options.home = home;
    options.logDir = home / "logs";
    options.proxySettings = std::make_shared<platform::MemoryProxySettings>();
    options.exitProcess = [](int) {};
    return options;
}

void say(const std::string& line) {
    std::printf("@@ %s\n", line.c_str());
    std::fflush(stdout);
}

// The App's side: started by the test below inside the client namespace, driven line by line on
// its standard input, answering with "@@" lines on its standard output.
TEST(VODAppInNamespace, Role) {
    const char* home = std::getenv(kHomeVariable);
    const char* ns = std::getenv(kNamespaceVariable);
    if (!home || !ns) GTEST_SKIP() << "skipped: the client side of VODNamespaceTest, run only by it";
    auto app = App::NewApp(optionsAt(home));
    ASSERT_TRUE(app->vod().SetVODEnabled(true).ok());
    const json params = {{"address", fmt::format("{}:10443", kServerAddress)},
                         {"user_id", kUser},
                         {"server_name", "www.example.com"},
                         {"public_key", kPublicKey},
                         {"short_id", "0123456789abcdef"},
                         {"fingerprint", "chrome"}};
    say("started");
    for (std::string command; std::getline(std::cin, command);) {
        if (command == "connect") {
            auto connected = app->connection().Connect(params);
            say(connected.ok() ? "connected" : "error " + connected.error().text());
        } else if (command == "send") {
            say(fmt::format("matched {}", wireguard::netns::sendPattern(ns, kBehindTheServer, kBytes)));
        } else if (command == "disconnect") {
            auto disconnected = app->connection().Disconnect();
            say(disconnected.ok() ? "disconnected" : "error " + disconnected.error().text());
        }
    }
}

class VODNamespaceTest : public AppTest {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "skipped: needs root to create network namespaces";
        if (access("/dev/net/tun", R_OK | W_OK) != 0) GTEST_SKIP() << "skipped: needs /dev/net/tun";
        const auto suffix = std::to_string(getpid());
        clientNs = "fwvc-" + suffix;
        serverNs = "fwvs-" + suffix;
        if (!run("ip netns add " + clientNs)) GTEST_SKIP() << "skipped: this machine does not allow 'ip netns add'";
        // Without its own resolv.conf the App would rewrite the machine's.
        namespaceEtc = std::filesystem::path("/etc/netns") / clientNs;
        std::error_code failed;
        std::filesystem::create_directories(namespaceEtc, failed);
        ASSERT_FALSE(failed) << "cannot create " << namespaceEtc << ": " << failed.message();
        std::ofstream(resolvConf()) << kLanResolvConf;
        ASSERT_EQ(resolvConfText(), kLanResolvConf);
        ASSERT_TRUE(run("ip netns add " + serverNs));
        // Without IPv6 the table holds nothing the kernel adds on its own later (link-local addresses).
        for (const auto& command : {
                 fmt::format("ip netns exec {} sysctl -qw net.ipv6.conf.all.disable_ipv6=1", clientNs),
                 fmt::format("ip netns exec {} sysctl -qw net.ipv6.conf.default.disable_ipv6=1", clientNs),
                 fmt::format("ip -n {} link add vc type veth peer name vs netns {}", clientNs, serverNs),
                 fmt::format("ip -n {} addr add 10.97.0.1/24 dev vc", clientNs),
                 fmt::format("ip -n {} addr add {}/24 dev vs", serverNs, kServerAddress),
                 fmt::format("ip -n {} link set vc up", clientNs), fmt::format("ip -n {} link set vs up", serverNs),
                 fmt::format("ip -n {} link set lo up", clientNs), fmt::format("ip -n {} link set lo up", serverNs),
                 fmt::format("ip -n {} route add default via {}", clientNs, kServerAddress)})
            ASSERT_TRUE(run(command)) << command;

        // The product's panel port, 80: the namespace is the test's own.
        auto started = test::ChildProcess::start(
            {"ip", "netns", "exec", serverNs, FERNWAY_SERVER, "--listen", fmt::format("{}:10443", kServerAddress),
             "--latency-port", "0", "--user", kUser, "--vod", "--vod-endpoint", fmt::format("{}:51820", kServerAddress)},
            home.path() / "server.log");
        ASSERT_TRUE(started.ok());
        server.emplace(std::move(*started));
        ASSERT_TRUE(panelAnswers()) << server->output();
        routesBefore = routeTable();
    }
    void TearDown() override {
        if (app) app->stop();
        if (server) server->stop();
        if (!clientNs.empty()) run("ip netns delete " + clientNs);
        if (!serverNs.empty()) run("ip netns delete " + serverNs);
        if (!namespaceEtc.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(namespaceEtc, ignored);
            std::filesystem::remove(namespaceEtc.parent_path(), ignored);  // only when empty
        }
    }

    std::filesystem::path resolvConf() const { return namespaceEtc / "resolv.conf"; }
    std::string resolvConfText() const {
        auto text = base::readFile(resolvConf().string());
        return text ? *text : text.error().text();
    }

    bool panelAnswers() {
        bool answered = false;
        std::thread([&] {
            if (!enter(clientNs)) return;
            for (int attempt = 0; attempt < 100 && !answered; ++attempt) {
                namespace asio = boost::asio;
                asio::io_context io;
                asio::ip::tcp::socket socket(io);
                boost::system::error_code ec;
                socket.connect({asio::ip::make_address(kServerAddress), 80}, ec);
                answered = !ec;
                if (!answered) std::this_thread::sleep_for(100ms);
            }
        }).join();
        return answered;
    }

    std::string routeTable() const { return capture("ip -n " + clientNs + " route show table all"); }
    bool vodInterfaceExists() const {
        return capture("ip -n " + clientNs + " link show vOD 2>&1").find("vOD:") != std::string::npos;
    }

    // A new App process; its start undoes what an earlier one left.
    void startApp() {
        const auto appHome = home.path() / "app";
        std::filesystem::create_directories(appHome);
        setenv(kHomeVariable, appHome.c_str(), 1);
        setenv(kNamespaceVariable, clientNs.c_str(), 1);
        auto started = test::ChildProcess::start({"ip", "netns", "exec", clientNs,
                                                  std::filesystem::read_symlink("/proc/self/exe").string(),
                                                  "--gtest_filter=VODAppInNamespace.Role"},
                                                 home.path() / "app.log");
        unsetenv(kHomeVariable);
        unsetenv(kNamespaceVariable);
        ASSERT_TRUE(started.ok());
        app.emplace(std::move(*started));
        for (int i = 0; i < 600 && app->output().find("@@ started") == std::string::npos; ++i)
            std::this_thread::sleep_for(50ms);
        ASSERT_NE(app->output().find("@@ started"), std::string::npos) << app->output();
    }

    // The App's answer to a command: the text after "@@ " of its next answer line.
    std::string ask(const std::string& command) {
        const auto answersBefore = answers().size();
        app->writeInput(command + "\n");
        for (int i = 0; i < 1200; ++i) {
            const auto all = answers();
            if (all.size() > answersBefore) return all[answersBefore];
            if (!app->running()) break;
            std::this_thread::sleep_for(50ms);
        }
        return "no answer to " + command + "; the App's output:\n" + app->output();
    }
    std::vector<std::string> answers() const {
        std::vector<std::string> out;
        std::istringstream lines(app->output());
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("@@ ") && line != "@@ started") out.push_back(line.substr(3));
        return out;
    }

    std::string clientNs;
    std::string serverNs;
    std::filesystem::path namespaceEtc;
    std::optional<test::ChildProcess> server;
    std::optional<test::ChildProcess> app;
    std::string routesBefore;
};

TEST_F(VODNamespaceTest, ConnectCarriesTrafficAndDisconnectOrTheNextStartRestoresTheTable) {
    startApp();
    ASSERT_EQ(ask("connect"), "connected");
    const auto connectedTable = routeTable();
    EXPECT_NE(connectedTable.find("0.0.0.0/1 dev vOD"), std::string::npos) << connectedTable;
    EXPECT_NE(connectedTable.find("128.0.0.0/1 dev vOD"), std::string::npos) << connectedTable;
    EXPECT_TRUE(vodInterfaceExists());
    EXPECT_NE(resolvConfText().find("\nnameserver 1.1.1.1\n"), std::string::npos) << resolvConfText();

    // 10.10.0.1 is only on the server's tunnel interface: the bytes can only have come through it.
    std::atomic<bool> listening{false};
    std::thread receiver([&] { wireguard::netns::receivePattern(serverNs, listening); });
    while (!listening) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ask("send"), fmt::format("matched {}", kBytes));
    receiver.join();

    ASSERT_EQ(ask("disconnect"), "disconnected");
    EXPECT_EQ(routeTable(), routesBefore);
    EXPECT_FALSE(vodInterfaceExists());
    EXPECT_EQ(resolvConfText(), kLanResolvConf);

    // Killed while connected: the interface goes with the process, its host route for the server stays.
    ASSERT_EQ(ask("connect"), "connected");
    kill(app->pid(), SIGKILL);
    for (int i = 0; i < 100 && app->running(); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_FALSE(app->running());
    EXPECT_NE(routeTable(), routesBefore);
    EXPECT_NE(resolvConfText(), kLanResolvConf);

    startApp();
    EXPECT_EQ(routeTable(), routesBefore);
    EXPECT_EQ(resolvConfText(), kLanResolvConf);
    const auto stateDirectory = home.path() / "app" / ".fernway";
    EXPECT_FALSE(std::filesystem::exists(stateDirectory / "vod_routes.json"));
    EXPECT_FALSE(std::filesystem::exists(stateDirectory / "vod_dns.json"));
}

}  // namespace
}  // namespace fernway::app
