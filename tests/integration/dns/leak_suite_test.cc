// The leak suite in network namespaces the test makes and removes: the client's namespace reaches
// the resolver's only through the tunnel server's, which does not forward packets. With DNS
// protection on, lookups succeed while a capture on the client's outer interface sees tunnel
// traffic and not one DNS datagram. Needs root, ip, tcpdump and dig; skipped otherwise.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sched.h>

#include "client/client.h"
#include "client/dns/dns_protection.h"
#include "integration/client/test_config.h"
#include "support/child_process.h"

namespace fernway::client {
namespace {

using namespace std::chrono_literals;

constexpr const char* kUser = "27848739-7e62-4138-9fd3-098a63964b6b";
constexpr int kServerPort = 4433;

bool ran(const std::vector<std::string>& argv) {
    auto rc = test::runCommand(argv, 30s);
    return rc.ok() && *rc == 0;
}

// Three namespaces joined by two veth pairs: client 10.77.1.1 — 10.77.1.2 server 10.77.2.1 — 10.77.2.2 resolver.
class Namespaces {
public:
    Namespaces() {
        const auto id = std::to_string(::getpid());
        client = "fwc" + id, server = "fws" + id, resolver = "fwr" + id;
        outer = "fwco" + id;
        ok = ran({"ip", "netns", "add", client}) && ran({"ip", "netns", "add", server}) &&
             ran({"ip", "netns", "add", resolver}) &&
             link(client, outer, "10.77.1.1", server, "fwsi" + id, "10.77.1.2") &&
             link(server, "fwso" + id, "10.77.2.1", resolver, "fwri" + id, "10.77.2.2");
        for (const auto& ns : {client, server, resolver}) ok = ok && ran({"ip", "-n", ns, "link", "set", "lo", "up"});
        // The client's way out is the server's namespace, which forwards nothing: a datagram to the
        // resolver leaves the outer interface (where the capture sees it) and goes no further.
        ok = ok && ran({"ip", "-n", client, "route", "add", "default", "via", "10.77.1.2"}) &&
             ran({"ip", "netns", "exec", server, "sysctl", "-qw", "net.ipv4.ip_forward=0"});
    }
    ~Namespaces() {
        for (const auto& ns : {client, server, resolver}) (void)ran({"ip", "netns", "del", ns});
    }

    std::string client, server, resolver, outer;
    bool ok = false;

private:
    static bool link(const std::string& a, const std::string& aName, const std::string& aAddress, const std::string& b,
                     const std::string& bName, const std::string& bAddress) {
        return ran({"ip", "link", "add", aName, "netns", a, "type", "veth", "peer", "name", bName, "netns", b}) &&
               ran({"ip", "-n", a, "addr", "add", aAddress + "/24", "dev", aName}) &&
               ran({"ip", "-n", b, "addr", "add", bAddress + "/24", "dev", bName}) &&
               ran({"ip", "-n", a, "link", "set", aName, "up"}) && ran({"ip", "-n", b, "link", "set", bName, "up"});
    }
};

// The calling thread (and the threads it starts) in `ns`'s network, back where it was when destroyed.
class InNamespace {
public:
    explicit InNamespace(const std::string& ns) {
        const int target = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        entered = target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
        if (target >= 0) ::close(target);
    }
    ~InNamespace() {
        if (original >= 0) (void)::setns(original, CLONE_NEWNET);
        if (original >= 0) ::close(original);
    }
    bool entered = false;

private:
    int original = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
};

bool waitForLine(test::ChildProcess& child, const std::string& line) {
    for (int i = 0; i < 150; ++i) {
        if (child.output().find(line) != std::string::npos) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

std::string commandOutput(const std::vector<std::string>& argv, const std::filesystem::path& log) {
    auto child = test::ChildProcess::start(argv, log);
    if (!child) return child.error().text();
    for (int i = 0; i < 300 && child->running(); ++i) std::this_thread::sleep_for(50ms);
    return child->output();
}

TEST(LeakSuite, NoDNSDatagramLeavesTheClientNamespaceWhileLookupsSucceed) {
    if (::geteuid() != 0 || !ran({"sh", "-c", "command -v ip && command -v tcpdump && command -v dig"}))
        GTEST_SKIP() << "needs root, ip, tcpdump and dig";
    test::TempDir dir;
    Namespaces ns;
    ASSERT_TRUE(ns.ok);
    auto resolver = test::ChildProcess::start(
        {"ip", "netns", "exec", ns.resolver, "python3", DNS_SERVER_SCRIPT, "53", "10.77.2.2"}, dir.path() / "dns.log");
    auto server = test::ChildProcess::start({"ip", "netns", "exec", ns.server, FERNWAY_SERVER, "--listen",
                                             fmt::format("10.77.1.2:{}", kServerPort), "--latency-port", "0", "--user",
                                             kUser},
                                            dir.path() / "server.log");
    const auto capture = dir.path() / "outer.pcap";
    auto tcpdump = test::ChildProcess::start({"ip", "netns", "exec", ns.client, "tcpdump", "-i", ns.outer, "-n", "-U",
                                              "-w", capture.string(),
                                              fmt::format("port 53 or tcp port {}", kServerPort)},
                                             dir.path() / "tcpdump.log");
    ASSERT_TRUE(resolver.ok() && server.ok() && tcpdump.ok());
    ASSERT_TRUE(waitForLine(*resolver, "listening")) << resolver->output();
    ASSERT_TRUE(waitForLine(*tcpdump, "listening on")) << tcpdump->output();

    std::string forwarderPort;
    std::uint64_t routed = 0;
    {
        InNamespace inClient(ns.client);
        ASSERT_TRUE(inClient.entered);
        auto config = testClientConfig(kServerPort, kUser);
        config.Server = fmt::format("10.77.1.2:{}", kServerPort);
        SessionServices services;
        services.add(std::make_shared<DNSProtection>());
        auto tunnelClient = Client::New(config, std::move(services));
        ASSERT_TRUE(tunnelClient.ok());
        // "global": the namespaces' private addresses would otherwise be reached directly.
        ASSERT_TRUE((*tunnelClient)->GetRoutingEngine().SetMode("global").ok());
        auto dns = (*tunnelClient)->service<DNSProtection>();
        dns->SetListenPort(0);
        dns->SetDNSServers({"10.77.2.2"});
        ASSERT_TRUE((*tunnelClient)->Start().ok());
        ASSERT_TRUE(dns->IsEnabled());
        const auto listening = dns->GetStats().listening.front();
        forwarderPort = listening.substr(listening.rfind(':') + 1);

        for (const char* name : {"small.test", "small.test"}) {
            const auto answer = commandOutput({"ip", "netns", "exec", ns.client, "dig", "@127.0.0.1", "-p",
                                               forwarderPort, "+tries=1", "+time=10", name, "A"},
                                              dir.path() / "dig.log");
            EXPECT_NE(answer.find("127.0.0.7"), std::string::npos) << answer;
        }
        // Asked directly, the resolver is out of reach: the tunnel is the only way.
        const auto direct = commandOutput({"ip", "netns", "exec", ns.client, "dig", "@10.77.2.2", "+tries=1", "+time=2",
                                           "small.test", "A"},
                                          dir.path() / "direct.log");
        EXPECT_EQ(direct.find("127.0.0.7"), std::string::npos) << direct;
        routed = dns->GetStats().queriesRouted;
        EXPECT_TRUE((*tunnelClient)->Stop().ok());
    }
    EXPECT_EQ(routed, 2u);
    tcpdump->stop();

    const auto udp53 = commandOutput({"tcpdump", "-r", capture.string(), "-n", "udp port 53"}, dir.path() / "udp.txt");
    const auto tunnel = commandOutput(
        {"tcpdump", "-r", capture.string(), "-n", fmt::format("tcp port {}", kServerPort)}, dir.path() / "tunnel.txt");
    EXPECT_NE(tunnel.find(fmt::format("10.77.1.2.{}", kServerPort)), std::string::npos) << tunnel;
    // The direct attempt is the only DNS datagram to the resolver; nothing of the forwarder's.
    std::size_t datagrams = 0;
    for (std::size_t at = udp53.find("10.77.2.2.53:"); at != std::string::npos;
         at = udp53.find("10.77.2.2.53:", at + 1))
        ++datagrams;
    EXPECT_EQ(datagrams, 1u) << udp53;
}

}  // namespace
}  // namespace fernway::client
