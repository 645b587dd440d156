// fernway-config: checks a client configuration the way the tunnel client will when it is
// built from it, and shows the VLESS request header it would send for a destination.
//
//   fernway-config check client.yaml
//   fernway-config header client.json example.com 443
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/text.h"
#include "config/client_config.h"
#include "config/tunnel_identity.h"
#include "vless/header.h"

namespace {

using namespace fernway;

int usage() {
    std::fprintf(stderr,
                 "usage: fernway-config check FILE\n"
                 "       fernway-config header FILE HOST PORT\n"
                 "FILE is YAML, or JSON when its name ends in .json\n");
    return 2;
}

int fail(const base::Error& error) {
    std::fprintf(stderr, "fernway-config: %s\n", error.text().c_str());
    return 1;
}

// Both commands load through here, so neither goes on with a file that parses but does not pass
// Validate.
base::Result<config::ClientConfig> load(const std::string& path) {
    auto parsed = config::LoadFile(path);
    if (!parsed) return parsed.error();
    if (auto status = parsed->Validate(); !status) return base::wrapf(status.error(), "invalid configuration");
    return parsed;
}

int check(const std::string& path) {
    auto loaded = load(path);
    if (!loaded) return fail(loaded.error());
    // A second test after load: the line that calls the configuration valid is printed only when
    // the identity parses too.
    auto identity = config::ParseTunnelIdentity(*loaded);
    if (!identity) return fail(identity.error());
    // Only the first eight characters of the identifier: it is the user's credential.
    std::printf("configuration is valid: user %.8s..., short ID of %zu bytes, SNI rotation every %lld s\n",
                identity->UserID.String().c_str(), identity->ShortID.size(),
                static_cast<long long>(identity->SNIRotateInterval.count() / 1'000'000'000));
    // Written back from the loaded values, so a JSON file also comes out as YAML.
    std::fputs(config::MarshalYAML(*loaded).c_str(), stdout);
    return 0;
}

int header(const std::string& path, std::string_view host, std::string_view portText) {
    unsigned port = 0;
    auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // The whole text must be a number: from_chars stops at the x of "443x", which the end test
    // catches, and empty text gives an error. The upper bound protects the cast below, where 65536
    // would become 0.
    if (ec != std::errc() || end != portText.data() + portText.size() || port > 65535) return usage();
    auto loaded = load(path);
    if (!loaded) return fail(loaded.error());
    auto identity = config::ParseTunnelIdentity(*loaded);
    if (!identity) return fail(identity.error());

    // Nothing is sent. The user id, port and destination are filled in, the other fields keep
    // their defaults, and the built bytes are printed as one line of hexadecimal.
    vless::RequestHeader request;
    request.UserID = identity->UserID;
    request.Port = static_cast<std::uint16_t>(port);
    vless::SetDestination(request, host);
    auto bytes = vless::BuildRequestHeader(request);
    if (!bytes) return fail(bytes.error());
    std::string hex;
    for (auto byte : *bytes) base::appendHex(hex, byte);
    std::printf("%s\n", hex.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Without arguments argv[1] is null, which a string_view must not be built from; the empty
    // command matches neither name and ends in usage.
    const std::string_view command = argc > 1 ? argv[1] : "";
    // The counts are exact, so an extra argument is refused just like a missing one.
    if (command == "check" && argc == 3) return check(argv[2]);
    if (command == "header" && argc == 5) return header(argv[2], argv[3], argv[4]);
    return usage();
}
