/*
 * Reads the command line in one pass and then checks how the options fit together. The loop
 * handles each flag alone and stops at the first error; rules that span several flags wait until
 * the end, so the order of flags does not matter to them. Flags that only mean something with a
 * key file are noted on the way for that check. Defaults built from other options are filled in
 * last.
 */
#include "options.h"

#include <string_view>

#include "base/command_line.h"
#include "transport/host_port.h"

namespace fernway::server {

using base::parseNumber;

namespace {

// 2 to 16 hexadecimal digits in pairs, zero-padded to the 8 bytes a session id carries.
bool parseShortId(std::string_view text, std::array<std::uint8_t, 8>& out) {
    if (text.empty() || text.size() > 16 || text.size() % 2 != 0) return false;
    // Zeroing gives the padding and also clears the bytes that the shifts below build on.
    out.fill(0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const int v = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        if (v < 0) return false;
        // Two digits share a byte, the high one first: for "ab12", out[0] goes 0x0a then 0xab and
        // out[1] goes 0x01 then 0x12, with the other six left 0. A bad digit further on leaves out
        // half filled, so its content counts only when true is returned.
        out[i / 2] = static_cast<std::uint8_t>(out[i / 2] << 4 | v);
    }
    return true;
}

base::Status checkReality(const Options& options, const std::vector<std::string_view>& realityFlags) {
    const RealityOptions& r = options.reality;
    if (!r.enabled()) {
        if (!realityFlags.empty()) return base::errorf("{} needs --reality-key", realityFlags.front());
        return {};
    }
    // Printing the key needs neither short ids nor a fallback, so those checks are passed over.
    if (r.printPublicKey) return {};
    if (r.shortIds.empty()) return base::errorf("--reality-key needs at least one --short-id");
    if (!options.certificateFile.empty())
        return base::errorf("--cert does not go with --reality-key: each client gets a certificate of its own");
    // Only the form is checked here: host and port must both be present, but the name is not
    // resolved.
    if (!r.fallback.empty()) {
        auto split = transport::SplitHostPort(r.fallback);
        if (!split || split->host.empty() || split->port.empty()) return base::errorf("bad --fallback {}", r.fallback);
    }
    return {};
}

}  // namespace

base::Result<Options> parseOptions(int argc, char** argv) {
    Options options;
    bool namesGiven = false;
    std::vector<std::string_view> realityFlags;  // given, and meaningless without --reality-key
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        // Flags without a value must be matched before the check for a value below, or one at the
        // end of the line would be refused.
        if (flag == "--tls13-only" || flag == "--vod") {
            (flag == "--vod" ? options.vod.enabled : options.tls13Only) = true;
            continue;
        }
        if (flag == "--init-key" || flag == "--print-public-key") {
            (flag == "--init-key" ? options.reality.initKey : options.reality.printPublicKey) = true;
            realityFlags.push_back(flag);
            continue;
        }
        if (i + 1 == argc) return base::errorf("{} wants a value", flag);
        // The next argument is taken as the value even if it looks like a flag, and i moves past
        // it.
        const std::string_view value = argv[++i];
        if (flag == "--listen") {
            if (auto status = transport::ParseListenFlag(value, options.listenHost, options.listenPort); !status) return status.error();
        } else if (flag == "--latency-port") {
            if (!parseNumber(value, options.latencyPort)) return base::errorf("bad --latency-port {}", value);
        } else if (flag == "--name") {
            // The first --name replaces the default name; later ones add to the list.
            if (!namesGiven) options.serverNames.clear();
            namesGiven = true;
            options.serverNames.emplace_back(value);
        } else if (flag == "--user") {
            auto user = crypto::ParseUUID(value);
            if (!user) return base::wrapf(user.error(), "bad --user");
            options.users.push_back(*user);
        } else if (flag == "--cert") {
            options.certificateFile = value;
        } else if (flag == "--key") {
            options.keyFile = value;
        } else if (flag == "--threads") {
            if (!parseNumber(value, options.threads) || options.threads == 0) return base::errorf("bad --threads {}", value);
        } else if (flag == "--vod-panel") {
            if (auto status = transport::ParseListenFlag(value, options.vod.panelHost, options.vod.panelPort); !status)
                return base::wrapf(status.error(), "bad --vod-panel");
        } else if (flag == "--vod-port") {
            if (!parseNumber(value, options.vod.udpPort) || options.vod.udpPort == 0)
                return base::errorf("bad --vod-port {}", value);
        } else if (flag == "--vod-endpoint") {
            options.vod.endpoint = value;
        } else if (flag == "--vod-backend") {
            options.vod.backendURL = value;
        } else if (flag == "--reality-key") {
            options.reality.keyFile = value;
        } else if (flag == "--short-id") {
            std::array<std::uint8_t, 8> id{};
            if (!parseShortId(value, id))
                return base::errorf("bad --short-id {}: want 2 to 16 hexadecimal digits, in pairs", value);
            options.reality.shortIds.push_back(id);
            realityFlags.push_back(flag);
        } else if (flag == "--max-time-diff") {
            unsigned seconds = 0;
            if (!parseNumber(value, seconds)) return base::errorf("bad --max-time-diff {}", value);
            options.reality.maxTimeDiff = std::chrono::seconds(seconds);
            realityFlags.push_back(flag);
        } else if (flag == "--fallback") {
            options.reality.fallback = value;
            realityFlags.push_back(flag);
        } else {
            return base::errorf("unknown option {}", flag);
        }
    }
    if (auto reality = checkReality(options, realityFlags); !reality) return reality.error();
    // Returned ahead of the --user check, so the public key can be printed without naming a user.
    if (options.reality.printPublicKey) return options;
    if (options.users.empty()) return base::errorf("at least one --user is required");
    // Comparing the two empty() results catches either one given alone. Since --cert is barred
    // with --reality-key, this also turns away a --key beside it.
    if (options.certificateFile.empty() != options.keyFile.empty()) return base::errorf("--cert and --key go together");
    if (options.vod.panelHost.empty()) options.vod.panelHost = options.listenHost;
    if (options.vod.endpoint.empty()) options.vod.endpoint = transport::JoinHostPort(options.listenHost, options.vod.udpPort);
    return options;
}

}  // namespace fernway::server
