// One end of a benchmark tunnel: our WireGuard device on a TUN interface, configured with the
// configuration protocol's set text read from a file, over the plain bind or, with a sealing key,
// the vOD sealing bind. Runs until SIGINT or SIGTERM. Benchmarks only; not a product tool.
//   vod_tunnel_node CONFIG_FILE TUN_NAME ADDRESS/PREFIX MTU [SEALING_KEY_BASE64]
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/tun_interface.h"
#include "vod/obfuscated_bind.h"
#include "vod/udp_bind.h"
#include "wireguard/device.h"

namespace fernway {
namespace {

int fail(const std::string& what) {
    std::fprintf(stderr, "vod_tunnel_node: %s\n", what.c_str());
    return 1;
}

base::Result<std::shared_ptr<wireguard::Bind>> makeBind(int argc, char** argv) {
    if (argc < 6) return std::shared_ptr<wireguard::Bind>(std::make_shared<vod::UDPBind>());
    auto obfuscator = vod::NewObfuscator(argv[5]);
    if (!obfuscator) return obfuscator.error();
    return std::shared_ptr<wireguard::Bind>(
        std::make_shared<vod::ObfuscatedBind>(std::make_shared<const vod::Obfuscator>(*obfuscator)));
}

int run(int argc, char** argv) {
    if (argc < 5) return fail("usage: vod_tunnel_node CONFIG_FILE TUN_NAME ADDRESS/PREFIX MTU [SEALING_KEY_BASE64]");
    std::stringstream text;
    text << std::ifstream(argv[1]).rdbuf();
    // Blocked before any thread starts, so only sigwait below sees them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    auto bind = makeBind(argc, argv);
    if (!bind) return fail(bind.error().text());
    auto tun = platform::createTUNInterface({argv[2], argv[3], std::atoi(argv[4])});
    if (!tun) return fail(tun.error().text());
    wireguard::Device device(*bind, std::move(*tun));
    if (auto set = device.IpcSet(text.str()); !set) return fail(set.error().text());
    if (auto up = device.Up(); !up) return fail(up.error().text());
    std::fprintf(stderr, "vod_tunnel_node: up on port %u\n", device.listenPort());
    int signal = 0;
    sigwait(&stop, &signal);
    device.Close();
    return 0;
}

}  // namespace
}  // namespace fernway

int main(int argc, char** argv) { return fernway::run(argc, argv); }
