#include "options.h"

#include <charconv>
#include <string_view>

namespace fernway::server {
namespace {

template <typename Number>
bool parseNumber(std::string_view text, Number& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

base::Status parseListen(std::string_view text, Options& options) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return base::errorf("--listen wants HOST:PORT, got {}", text);
    std::string_view host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (!parseNumber(text.substr(colon + 1), options.listenPort)) return base::errorf("bad port in --listen {}", text);
    options.listenHost = std::string(host);
    return {};
}

}  // namespace

base::Result<Options> parseOptions(int argc, char** argv) {
    Options options;
    bool namesGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (flag == "--tls13-only") {
            options.tls13Only = true;
            continue;
        }
        if (i + 1 == argc) return base::errorf("{} wants a value", flag);
        const std::string_view value = argv[++i];
        if (flag == "--listen") {
            if (auto status = parseListen(value, options); !status) return status.error();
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
        } else {
            return base::errorf("unknown option {}", flag);
        }
    }
    if (options.users.empty()) return base::errorf("at least one --user is required");
    if (options.certificateFile.empty() != options.keyFile.empty()) return base::errorf("--cert and --key go together");
    return options;
}

}  // namespace fernway::server
