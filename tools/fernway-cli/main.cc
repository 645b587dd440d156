// fernway-cli: the tunnel client without a desktop. It builds a client from a configuration
// file and serves SOCKS5 (or, with vod.enabled, runs the full tunnel) until interrupted, logging
// as the application does.
//
//   fernway-cli run client.yaml [--mode MODE] [--profile NAME] [--no-pacing]
//                               [--obfuscation MODE] [--compression METHOD]
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "base/log.h"
#include "client/client.h"
#include "client/compression/compression.h"
#include "client/obfuscation/traffic_obfuscation.h"
#include "client/standard_services.h"
#include "config/client_config.h"
#include "platform/open_file_limit.h"

namespace {

using namespace fernway;

int usage() {
    std::fprintf(stderr,
                 "usage: fernway-cli run FILE [--mode MODE] [--profile NAME] [--no-pacing]\n"
                 "                             [--obfuscation MODE] [--compression METHOD]\n"
                 "FILE is a client configuration: YAML, or JSON when its name ends in .json\n"
                 "--mode        the routing mode: global, smart (the default), direct or adaptive\n"
                 "--profile     a mimicry profile: frames every tunnel connection (vision)\n"
                 "--no-pacing   frames without the profile's pauses (to measure the framing alone)\n"
                 "--obfuscation switches traffic obfuscation on: padding, shaping, timing or all\n"
                 "--compression switches payload compression on: gzip or zlib\n");
    // Status 2 marks a bad command line; fail returns 1 for errors met once the options were read.
    return 2;
}

int fail(const base::Error& error) {
    std::fprintf(stderr, "fernway-cli: %s\n", error.text().c_str());
    return 1;
}

struct Options {
    std::string path;
    std::string mode = "smart";
    std::string profile;
    bool pacing = true;
    std::optional<std::string> obfuscation, compression;
};

// Yields nullopt for a command line it cannot read, which main turns into the usage text. Values
// are taken as plain text here and only the client judges them, so a mistyped mode is reported
// from run. A repeated flag keeps its last value.
std::optional<Options> parse(int argc, char** argv) {
    if (argc < 3 || std::string_view(argv[1]) != "run") return std::nullopt;
    Options o;
    o.path = argv[2];
    for (int i = 3; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (flag == "--no-pacing") {
            o.pacing = false;
            continue;
        }
        // The flags left all take a value, so one at the end of the line is an error. For "run
        // c.yaml --mode", argc is 4 and i is 3, so there is nothing to read.
        if (i + 1 == argc) return std::nullopt;
        const std::string value = argv[++i];
        if (flag == "--mode") o.mode = value;
        else if (flag == "--profile") o.profile = value;
        else if (flag == "--obfuscation") o.obfuscation = value;
        else if (flag == "--compression") o.compression = value;
        else return std::nullopt;
    }
    return o;
}

// The session's switches that the page would otherwise set.
base::Status applySwitches(client::Client& client, const Options& o) {
    if (!o.profile.empty()) client.SetMimicryProfile(o.profile);
    // Optional rather than an empty string: a switch that was not given leaves the service alone,
    // while a given one, even empty, reaches SetMode.
    if (o.obfuscation) {
        auto obfuscation = client.service<client::TrafficObfuscation>();
        // The mode goes in before Enable, so a rejected name returns before the service is
        // switched on.
        if (auto set = obfuscation->SetMode(*o.obfuscation); !set) return set;
        obfuscation->Enable();
    }
    if (o.compression) {
        auto compression = client.service<client::Compression>();
        if (auto set = compression->SetMethod(*o.compression); !set) return set;
        compression->Enable();
    }
    return {};
}

int run(const Options& o) {
    // Not fatal: the client then runs under the limit it already has.
    if (auto limit = platform::raiseOpenFileLimit(); !limit)
        base::logf("[Client] Warning: cannot raise the open file limit: {}", limit.error());
    auto loaded = config::LoadFile(o.path);
    if (!loaded) return fail(loaded.error());
    if (auto status = loaded->Validate(); !status) return fail(base::wrapf(status.error(), "invalid configuration"));

    // Wait for the signal synchronously: blocked here, delivered to sigwait below.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Has to come before the client is built. A new thread inherits the signal mask of the one
    // that creates it, so threads started from here on leave both signals to sigwait. In a thread
    // that did not block them, the default action would end the process without reaching Stop.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    auto client = client::Client::New(*loaded, client::standardServices());
    if (!client) return fail(client.error());
    if (auto status = (*client)->GetRoutingEngine().SetMode(o.mode); !status) return fail(status.error());
    (*client)->SetVisionPacing(o.pacing);
    (*client)->SetLogCallback([](std::string_view type, std::string_view message, std::string_view dest,
                                 std::int64_t, std::int64_t) {
        base::logf("[Client] [{}] {}{}{}", type, message, dest.empty() ? "" : " — ", dest);
    });
    if (auto status = (*client)->Start(); !status) return fail(status.error());
    // The switches act on a client that is already running, so a refusal here has to stop it
    // before returning.
    if (auto status = applySwitches(**client, o); !status) {
        (void)(*client)->Stop();
        return fail(status.error());
    }

    int received = 0;
    // A signal that arrived during start-up is still pending and makes this return at once. Either
    // signal counts as a normal end, hence status 0.
    sigwait(&signals, &received);
    (void)(*client)->Stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse(argc, argv);
    return options ? run(*options) : usage();
}
