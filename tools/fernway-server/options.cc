#include "options.h"

#include <string_view>

#include "base/command_line.h"
#include "transport/host_port.h"

namespace fernway::server {

using base::parseNumber;

base::Result<Options> parseOptions(int argc, char** argv) {
    Options options;
    bool namesGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (flag == "--tls13-only" || flag == "--vod") {
            (flag == "--vod" ? options.vod.enabled : options.tls13Only) = true;
            continue;
        }
        if (i + 1 == argc) return base::errorf("{} wants a value", flag);
        const std::string_view value = argv[++i];
        if (flag == "--listen") {
            if (auto status = transport::ParseListenFlag(value, options.listenHost, options.listenPort); !status) return status.error();
        } else if (flag == "--latency-port") {
            if (!parseNumber(value, options.latencyPort)) return base::errorf("bad --latency-port {}", value);
        } else if (flag == "--name") {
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
        } else {
            return base::errorf("unknown option {}", flag);
        }
    }
    if (options.users.empty()) return base::errorf("at least one --user is required");
    if (options.certificateFile.empty() != options.keyFile.empty()) return base::errorf("--cert and --key go together");
    if (options.vod.panelHost.empty()) options.vod.panelHost = options.listenHost;
    if (options.vod.endpoint.empty()) options.vod.endpoint = transport::JoinHostPort(options.listenHost, options.vod.udpPort);
    return options;
}

}  // namespace fernway::server
