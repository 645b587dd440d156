// fernway-cli: the tunnel client without a desktop. It builds a client from a configuration
// file and serves SOCKS5 until interrupted, logging as the application does.
//
//   fernway-cli run client.yaml [--mode global|smart|direct|adaptive]
#include <csignal>
#include <cstdio>
#include <string_view>

#include "base/log.h"
#include "client/client.h"
#include "config/client_config.h"

namespace {

using namespace fernway;

int usage() {
    std::fprintf(stderr,
                 "usage: fernway-cli run FILE [--mode MODE]\n"
                 "FILE is a client configuration: YAML, or JSON when its name ends in .json\n"
                 "MODE is the routing mode: global, smart (the default), direct or adaptive\n");
    return 2;
}

int fail(const base::Error& error) {
    std::fprintf(stderr, "fernway-cli: %s\n", error.text().c_str());
    return 1;
}

int run(const std::string& path, std::string_view mode) {
    auto loaded = config::LoadFile(path);
    if (!loaded) return fail(loaded.error());
    // Running without the full tunnel it asks for would leave the traffic it was meant to carry outside.
    if (loaded->VOD.Enabled) return fail(base::errorf("vod.enabled is set, but vOD is not available in this version yet"));
    if (auto status = loaded->Validate(); !status) return fail(base::wrapf(status.error(), "invalid configuration"));

    // Wait for the signal synchronously: blocked here, delivered to sigwait below.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    auto client = client::Client::New(*loaded);
    if (!client) return fail(client.error());
    if (auto status = (*client)->GetRoutingEngine().SetMode(mode); !status) return fail(status.error());
    (*client)->SetLogCallback([](std::string_view type, std::string_view message, std::string_view dest,
                                 std::int64_t, std::int64_t) {
        base::logf("[Client] [{}] {}{}{}", type, message, dest.empty() ? "" : " — ", dest);
    });
    if (auto status = (*client)->Start(); !status) return fail(status.error());

    int received = 0;
    sigwait(&signals, &received);
    (void)(*client)->Stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "run" && argc == 3) return run(argv[2], "smart");
    if (command == "run" && argc == 5 && std::string_view(argv[3]) == "--mode") return run(argv[2], argv[4]);
    return usage();
}
