// The whole client in a namespace whose default route leads over a veth to wireguard-go's
// namespace, behind a sealing front that stands for the vOD server: the tunnel carries traffic to
// an address that exists only behind wireguard-go, and stopping or crashing and starting again
// leaves the routing table and the resolver (a resolv.conf of the test's own) as they were.
#include <poll.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/file.h"
#include "platform/linux/resolv_conf_dns.h"
#include "unit/wireguard/netns_testbed.h"
#include "vod/client.h"
#include "wireguard/keys.h"

namespace fernway::vod {
namespace {

using namespace wireguard::netns;

// The server's endpoint is not on the veth's subnet, so the client reaches it through its default
// route: without the host route the tunnel's own datagrams would go into the tunnel.
constexpr const char* kServerAddress = "10.98.0.2";
constexpr const char* kLanResolvConf = "nameserver 10.99.0.2\nsearch lan.example\n";
constexpr const char* kTunnelResolver = "10.100.0.53";
constexpr const char* kIPv6Destination = "2001:db8::1";

std::string capture(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 512> chunk{};
        while (std::fgets(chunk.data(), chunk.size(), pipe)) out += chunk.data();
        pclose(pipe);
    }
    return out;
}

// Runs `work` on a thread inside the namespace; threads it starts stay in the namespace too.
template <typename Work>
void inNamespace(const std::string& ns, Work work) {
    std::thread([&] {
        if (enter(ns))
            work();
        else
            ADD_FAILURE() << "cannot enter " << ns;
    }).join();
}

// Opens what the client seals, hands it to wireguard-go and seals the answers back to wherever the
// client was last heard from (its port is an ephemeral one).
class LearningFront {
public:
    LearningFront(const std::string& ns, std::shared_ptr<const Obfuscator> sharedObfuscator)
        : obfuscator(std::move(sharedObfuscator)) {
        inNamespace(ns, [&] {
            auto o = UdpSocket::open(UdpSocket::Family::ipv4, kFrontPort);
            auto i = UdpSocket::open(UdpSocket::Family::ipv4, kFrontInnerPort);
            if (o && i) {
                outer = *o;
                inner = *i;
            }
        });
        if (!outer) return;
        fromClient = std::thread([this] { relay(true); });
        fromWireguardGo = std::thread([this] { relay(false); });
    }
    ~LearningFront() {
        if (!outer) return;
        (void)outer->close();
        (void)inner->close();
        fromClient.join();
        fromWireguardGo.join();
    }
    bool running() const { return outer != nullptr; }

private:
    void relay(bool towardsWireguardGo) {
        std::vector<std::uint8_t> buffer(65536);
        for (;;) {
            UDPAddress sender;
            auto n = (towardsWireguardGo ? outer : inner)->receiveFrom(buffer, sender);
            if (!n) return;
            const wireguard::ByteView datagram(buffer.data(), *n);
            if (towardsWireguardGo) {
                auto plain = obfuscator->Deobfuscate(datagram);
                if (!plain) continue;
                {
                    std::lock_guard lock(clientMu);
                    client = sender;
                }
                (void)inner->sendTo(*plain, address("127.0.0.1", kTheirPort));
            } else {
                std::optional<UDPAddress> to;
                {
                    std::lock_guard lock(clientMu);
                    to = client;
                }
                if (to) (void)outer->sendTo(*obfuscator->Obfuscate(datagram), *to);
            }
        }
    }

    std::shared_ptr<const Obfuscator> obfuscator;
    std::shared_ptr<UdpSocket> outer;
    std::shared_ptr<UdpSocket> inner;
    std::mutex clientMu;
    std::optional<UDPAddress> client;
    std::thread fromClient;
    std::thread fromWireguardGo;
};

// Namespaces, wireguard-go, the front and the client's settings; all removed on destruction.
class ClientNetnsTest : public testing::Test {
protected:
    void SetUp() override {
        if (auto missing = missingPrerequisite()) GTEST_SKIP() << "skipped: " << *missing;
        const TunnelKeys keys;
        bed.emplace();
        ASSERT_TRUE(bed->start(keys.theirs, wireguard::publicKey(keys.ours),
                               fmt::format("127.0.0.1:{}", kFrontInnerPort)));
        ASSERT_TRUE(run(fmt::format("ip -n {} addr add {}/32 dev lo", bed->theirs, kServerAddress)));
        ASSERT_TRUE(run(fmt::format("ip -n {} route add default via 10.99.0.2", bed->ours)));
        front.emplace(bed->theirs, keys.obfuscator());
        ASSERT_TRUE(front->running());

        stateDir = std::filesystem::temp_directory_path() / ("vod-netns-" + std::to_string(getpid()));
        config.ObfuscationKey = base64(keys.sealing);
        config.PrivateKey = base64(keys.ours);
        config.PublicKey = base64(wireguard::publicKey(keys.theirs));
        config.Endpoint = fmt::format("{}:{}", kServerAddress, kFrontPort);
        config.Address = "10.100.0.1/24";
        config.MTU = 1420;
        config.StateDirectory = stateDir;
        config.DNS = kTunnelResolver;
        std::filesystem::create_directories(resolvConf().parent_path());
        std::ofstream(resolvConf()) << kLanResolvConf;
        // An IPv6 way out beside the tunnel, which the tunnel must close while it is up.
        ASSERT_TRUE(run(fmt::format("ip -n {} -6 addr add fd00:99::1/64 dev va nodad", bed->ours)));
        ASSERT_TRUE(run(fmt::format("ip -n {} -6 route add default via fd00:99::2 dev va", bed->ours)));
        routesBefore = routeTable();
        ASSERT_NE(routesBefore.find("default via 10.99.0.2"), std::string::npos) << routesBefore;
        ASSERT_NE(routeTo(kIPv6Destination).find("via fd00:99::2"), std::string::npos);
    }
    void TearDown() override {
        front.reset();
        bed.reset();
        std::filesystem::remove_all(stateDir);
    }

    // The client with the system's routing table (of the namespace it runs in) and this test's resolv.conf.
    base::Result<std::unique_ptr<Client>> newClient() const {
        auto obfuscator = NewObfuscator(config.ObfuscationKey);
        if (!obfuscator) return obfuscator.error();
        return std::make_unique<Client>(
            config, std::move(*obfuscator), platform::systemRouteTable(),
            std::make_unique<platform::ResolvConfDns>(resolvConf(), dnsStateFile(stateDir)));
    }
    std::filesystem::path resolvConf() const { return stateDir / "etc" / "resolv.conf"; }
    std::string resolvConfText() const {
        auto text = base::readFile(resolvConf().string());
        return text ? *text : text.error().text();
    }
    bool resolverIsTheTunnels() const {
        return resolvConfText().find(fmt::format("\nnameserver {}\nsearch lan.example\n", kTunnelResolver)) !=
               std::string::npos;
    }

    // Both families: the IPv6 table shows the blocks, and the kernel's own entries stay as they are.
    std::string routeTable() const {
        return capture("ip -4 -n " + bed->ours + " route show table all") +
               capture("ip -6 -n " + bed->ours + " route show table main");
    }
    std::string routeTo(const char* address) const {
        return capture(fmt::format("ip -n {} route get {} 2>&1", bed->ours, address));
    }
    void expectTunnelRoutes() const {
        const auto table = routeTable();
        EXPECT_NE(table.find("0.0.0.0/1 dev vOD"), std::string::npos) << table;
        EXPECT_NE(table.find("128.0.0.0/1 dev vOD"), std::string::npos) << table;
        EXPECT_NE(routeTo(kServerAddress).find("via 10.99.0.2 dev va"), std::string::npos);
        EXPECT_NE(routeTo("10.100.0.2").find("dev vOD"), std::string::npos);
        EXPECT_NE(routeTo(kIPv6Destination).find("No route to host"), std::string::npos) << routeTo(kIPv6Destination);
        EXPECT_NE(table.find("unreachable ::/1 "), std::string::npos) << table;
        EXPECT_NE(table.find("unreachable 8000::/1 "), std::string::npos) << table;
    }

    std::optional<Testbed> bed;
    std::optional<LearningFront> front;
    std::filesystem::path stateDir;
    ClientConfig config;
    std::string routesBefore;
};

TEST_F(ClientNetnsTest, CarriesTrafficAndStopRestoresTheTable) {
    std::unique_ptr<Client> client;
    std::atomic<std::uint64_t> sent{0};
    std::atomic<std::uint64_t> received{0};
    inNamespace(bed->ours, [&] {
        auto made = newClient();
        ASSERT_TRUE(made.ok()) << made.error().text();
        client = std::move(*made);
        client->SetStatsHandler([&](std::uint64_t up, std::uint64_t down) {
            sent += up;
            received += down;
        });
        auto started = client->Start();
        ASSERT_TRUE(started.ok()) << started.error().text();
    });
    ASSERT_TRUE(client);
    EXPECT_EQ(client->GetInterfaceName(), "vOD");
    expectTunnelRoutes();
    EXPECT_TRUE(resolverIsTheTunnels()) << resolvConfText();

    // 10.100.0.2 lives only on wireguard-go's interface.
    constexpr std::size_t kBytes = 4 << 20;
    std::atomic<bool> listening{false};
    std::thread receiver([&] { receivePattern(bed->theirs, listening); });
    while (!listening) std::this_thread::sleep_for(10ms);
    std::uint64_t matched = 0;
    std::thread([&] { matched = sendPattern(bed->ours, "10.100.0.2", kBytes); }).join();
    receiver.join();
    EXPECT_EQ(matched, kBytes);
    // The statistics task reports what the device carried, which includes the transfer.
    for (int i = 0; i < 30 && sent < kBytes; ++i) std::this_thread::sleep_for(100ms);
    EXPECT_GE(sent.load(), kBytes);
    EXPECT_GT(received.load(), 0u);

    inNamespace(bed->ours, [&] { client->Stop(); });
    EXPECT_EQ(client->GetInterfaceName(), "");
    EXPECT_EQ(routeTable(), routesBefore);
    EXPECT_EQ(capture("ip -n " + bed->ours + " link show vOD 2>&1").find("vOD:"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(stateDir / kRouteStateFile));
    EXPECT_EQ(resolvConfText(), kLanResolvConf);
    EXPECT_FALSE(std::filesystem::exists(dnsStateFile(stateDir)));
}

// A route in the way makes the start fail after the interface, the device and the first routes
// are up: all of them are taken away again and someone else's route is left alone.
TEST_F(ClientNetnsTest, StartFailingPartWayUndoesWhatItDid) {
    ASSERT_TRUE(run(fmt::format("ip -n {} route add 128.0.0.0/1 via 10.99.0.2 proto static", bed->ours)));
    const auto before = routeTable();
    inNamespace(bed->ours, [&] {
        auto made = newClient();
        ASSERT_TRUE(made.ok());
        auto started = (*made)->Start();
        ASSERT_FALSE(started.ok());
        EXPECT_EQ(started.error().text(),
                  "failed to configure routing: failed to add route 128.0.0.0/1 dev vOD: File exists");
        (*made)->Stop();
    });
    EXPECT_EQ(routeTable(), before);
    EXPECT_EQ(capture("ip -n " + bed->ours + " link show vOD 2>&1").find("vOD:"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(stateDir / kRouteStateFile));
    EXPECT_EQ(resolvConfText(), kLanResolvConf);
}

// Started in a child process that is then killed: the interface and its routes go with the process,
// the host route for the server stays; the next start removes it before making its own.
TEST_F(ClientNetnsTest, StartAfterCrashRestoresTheTable) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        if (!enter(bed->ours)) _exit(1);
        auto made = newClient();
        if (!made || !(*made)->Start()) _exit(2);
        (void)!write(ready[1], "x", 1);
        for (;;) pause();
    }
    close(ready[1]);
    pollfd wait{ready[0], POLLIN, 0};
    char byte = 0;
    const bool started = poll(&wait, 1, 20000) == 1 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (started) expectTunnelRoutes();
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(started) << "the child could not start the client";

    const auto afterCrash = routeTable();
    EXPECT_NE(afterCrash, routesBefore);
    EXPECT_NE(afterCrash.find(fmt::format("{} via 10.99.0.2 dev va", kServerAddress)), std::string::npos) << afterCrash;
    ASSERT_TRUE(std::filesystem::exists(stateDir / kRouteStateFile));
    EXPECT_TRUE(resolverIsTheTunnels()) << resolvConfText();

    inNamespace(bed->ours, [&] {
        auto made = newClient();
        ASSERT_TRUE(made.ok());
        auto restarted = (*made)->Start();
        ASSERT_TRUE(restarted.ok()) << restarted.error().text();
        expectTunnelRoutes();
        EXPECT_TRUE(resolverIsTheTunnels()) << resolvConfText();
        (*made)->Stop();
    });
    EXPECT_EQ(routeTable(), routesBefore);
    EXPECT_FALSE(std::filesystem::exists(stateDir / kRouteStateFile));
    EXPECT_EQ(resolvConfText(), kLanResolvConf) << "the crashed run's file is not what comes back";
}

// The App's reset at start, without a new client.
TEST_F(ClientNetnsTest, ResetAfterCrashRestoresTheTable) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!enter(bed->ours)) _exit(1);
        auto made = newClient();
        if (!made || !(*made)->Start()) _exit(2);
        raise(SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child could not start the client";
    ASSERT_NE(routeTable(), routesBefore);
    ASSERT_TRUE(HasLeftoverChanges(stateDir));

    inNamespace(bed->ours, [&] {
        auto reset = ResetLeftoverChanges(stateDir, resolvConf());
        EXPECT_TRUE(reset.ok()) << reset.error().text();
    });
    EXPECT_EQ(routeTable(), routesBefore);
    EXPECT_EQ(resolvConfText(), kLanResolvConf);
    EXPECT_FALSE(HasLeftoverChanges(stateDir));
}

}  // namespace
}  // namespace fernway::vod
