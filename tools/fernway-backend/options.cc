/*
 * Reads the command line in one pass and later lays it over the settings loaded from the file.
 * parseOptions checks each value as it meets it and stops at the first error. Values not given
 * stay unset, and applyOverrides leaves the matching settings alone, so the file's values hold.
 */
#include "options.h"

#include <string_view>

#include "base/command_line.h"
#include "transport/host_port.h"
#include "base/text.h"
#include "crypto/public_key.h"

namespace fernway::backend {
namespace {

using base::parseNumber;

// Zero and negative numbers are refused, the same rule that the settings file has for its
// lifetimes.
base::Result<std::chrono::seconds> parseSeconds(std::string_view flag, std::string_view text) {
    long long value = 0;
    if (!parseNumber(text, value) || value <= 0) return base::errorf("{} wants a positive number of seconds", flag);
    return std::chrono::seconds(value);
}

// Two digits make one byte, hence the even length: "ab12" passes and "ab1" does not. An empty text
// passes too.
bool isShortId(std::string_view text) {
    if (text.size() > 16 || text.size() % 2 != 0) return false;
    for (char c : text)
        if (base::hexDigitValue(c) < 0) return false;
    return true;
}

}  // namespace

base::Result<Options> parseOptions(int argc, char** argv, bool& help) {
    Options options;
    help = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (flag == "--help" || flag == "-h") {
            // Returns at once, so --settings is not required and later arguments are not looked
            // at. An error in an earlier argument still comes first.
            help = true;
            return options;
        }
        if (flag == "--init") {
            options.init = true;
            continue;
        }
        if (flag == "--print-user-ids") {
            options.printUserIds = true;
            continue;
        }
        // Flags without a value were handled above, so from here on the next argument is consumed
        // whatever it looks like, even if it starts with dashes. A new flag without a value
        // belongs above this line.
        if (i + 1 == argc) return base::errorf("{} wants a value", flag);
        const std::string_view value = argv[++i];
        if (flag == "--settings") {
            options.settingsFile = value;
        } else if (flag == "--listen") {
            if (auto status = transport::ParseListenFlag(value, options.listenHost, options.listenPort); !status) return status.error();
        } else if (flag == "--tunnel-server") {
            auto split = transport::SplitHostPort(value);
            // The split serves only as a check. The text is kept whole, because the server entry
            // stores host and port together.
            if (!split || !transport::ParsePort(split->port)) return base::errorf("--tunnel-server wants HOST:PORT");
            options.tunnelServer = std::string(value);
        } else if (flag == "--public-key") {
            // Decoded only to reject a bad key early; the option keeps the text as given.
            if (auto key = crypto::PublicKeyFromBase64(value); !key) return base::wrapf(key.error(), "bad --public-key");
            options.publicKey = std::string(value);
        } else if (flag == "--short-id") {
            if (!isShortId(value)) return base::errorf("--short-id wants an even number of hexadecimal digits, at most 16");
            options.shortId = std::string(value);
        } else if (flag == "--server-name") {
            options.serverName = std::string(value);
        } else if (flag == "--access-ttl" || flag == "--refresh-ttl") {
            auto ttl = parseSeconds(flag, value);
            if (!ttl) return ttl.error();
            (flag == "--access-ttl" ? options.accessTtl : options.refreshTtl) = *ttl;
        } else if (flag == "--accept-version") {
            // Repeated flags add up here, while for the other flags with a value the last one
            // wins.
            options.acceptedVersions.emplace_back(value);
        } else {
            return base::errorf("unknown option {}", flag);
        }
    }
    if (options.settingsFile.empty()) return base::errorf("--settings is required");
    return options;
}

void applyOverrides(const Options& options, Settings& settings) {
    if (options.accessTtl) settings.accessTtl = *options.accessTtl;
    if (options.refreshTtl) settings.refreshTtl = *options.refreshTtl;
    // Adds to the versions from the file instead of replacing them.
    settings.acceptedVersions.insert(settings.acceptedVersions.end(), options.acceptedVersions.begin(),
                                     options.acceptedVersions.end());
    // The lifetimes and versions above apply even without servers, so this return has to stay
    // below them. front() needs at least one entry.
    if (settings.servers.empty()) return;
    TunnelServer& first = settings.servers.front();
    if (options.tunnelServer) first.address = first.url = *options.tunnelServer;
    if (options.publicKey) first.publicKey = *options.publicKey;
    if (options.shortId) first.shortId = *options.shortId;
    if (options.serverName) first.serverName = *options.serverName;
}

}  // namespace fernway::backend
