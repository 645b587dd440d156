/*
 * Builds the settings for a first start, before any file exists. Options from the command line
 * take the place of the defaults or random values in the one server entry, and the clear password
 * travels beside the settings so that the caller can still print it.
 */
#include "demo_settings.h"

#include "password_hash.h"
#include "random_text.h"

namespace fernway::backend {
namespace {

// The reference tunnel server's defaults (tools/fernway-server).
constexpr const char* kDefaultTunnelServer = "127.0.0.1:10443";
constexpr const char* kDefaultServerName = "www.example.com";

}  // namespace

DemoSettings makeDemoSettings(const Options& options) {
    DemoSettings demo;
    demo.password = randomPassword();
    demo.settings.accounts.push_back({"demo", hashPassword(demo.password), randomUuid(), false, ""});
    demo.settings.inviteCodes.push_back(randomHex(8));
    TunnelServer server;
    server.id = "local-1";
    server.name = "Local tunnel server";
    server.location = "Local";
    server.address = options.tunnelServer.value_or(kDefaultTunnelServer);
    // The same text goes into both members, as applyOverrides does for --tunnel-server.
    server.url = server.address;
    // The reference server checks neither; they only have to be well-formed.
    server.publicKey = options.publicKey.value_or(randomBase64Url(32));
    // Eight random bytes become 16 hexadecimal digits, the longest short id that --short-id
    // accepts.
    server.shortId = options.shortId.value_or(randomHex(8));
    server.serverName = options.serverName.value_or(kDefaultServerName);
    server.serverNames = {server.serverName};
    demo.settings.servers.push_back(std::move(server));
    return demo;
}

}  // namespace fernway::backend
