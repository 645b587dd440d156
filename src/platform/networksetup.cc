// The network services' proxies through macOS's networksetup tool. Linux has no such tool of its
// own, so there every call fails as the missing program does.
#include <cctype>
#include <utility>

#include "platform/command.h"
#include "platform/network_service_proxies.h"

namespace fernway::platform {
namespace {

using namespace std::chrono_literals;

constexpr auto kToolTimeout = 10s;

// Puts the tool's name in front of the arguments, runs it and hands back its output. A run that
// could not be made and a nonzero exit both become errors, so callers check one result.
base::Result<std::string> networksetup(std::vector<std::string> args) {
    args.insert(args.begin(), "networksetup");
    auto ran = runCommand(args, kToolTimeout);
    if (!ran) return ran.error();
    if (ran->exitCode != 0) return base::errorf("exit status {}", ran->exitCode);
    return std::move(ran->out);
}

// The result is a view into the same characters, so the text behind it must outlive it. The casts
// matter because isspace is undefined for negative char values, which UTF-8 service names can
// contain.
std::string_view trimmed(std::string_view line) {
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    return line;
}

class Networksetup final : public NetworkServiceProxies {
public:
    // The listing's first line explains the marks; a disabled service's line begins with "*".
    base::Result<std::vector<Service>> services() override {
        auto listing = networksetup({"-listallnetworkservices"});
        if (!listing) return listing.error();
        std::vector<Service> found;
        // Views the string inside listing, which therefore has to stay alive for the whole loop;
        // the names are copied out of it.
        std::string_view rest = *listing;
        for (bool first = true; !rest.empty(); first = false) {
            const auto end = rest.find('\n');
            const std::string_view line = trimmed(rest.substr(0, end));
            // A last line without a newline empties the rest, which ends the loop after that line
            // is handled.
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            if (first || line.empty()) continue;
            // "*Old Modem" becomes the name "Old Modem" with disabled true, and "Wi-Fi" stays as
            // it is with disabled false. The second trim drops blanks between the mark and the
            // name.
            found.push_back({std::string(line.starts_with('*') ? trimmed(line.substr(1)) : line),
                             line.starts_with('*')});
        }
        return found;
    }
    base::Status setAutoProxyURL(const std::string& service, const std::string& url) override {
        return done(networksetup({"-setautoproxyurl", service, url}));
    }
    base::Status enableAutoProxy(const std::string& service) override {
        return done(networksetup({"-setautoproxystate", service, "on"}));
    }
    base::Status clearSocksProxy(const std::string& service) override {
        return done(networksetup({"-setsocksfirewallproxy", service, "empty"}));
    }
    bool webProxyEnabled(const std::string& service) override {
        auto web = networksetup({"-getwebproxy", service});
        // A failed run reads as false, so a caller cannot tell it from a proxy that is off.
        return web && web->find("Enabled: Yes") != std::string::npos;
    }
    bool autoProxyURLSet(const std::string& service) override {
        auto pac = networksetup({"-getautoproxyurl", service});
        return pac && pac->find("URL: ") != std::string::npos;
    }

private:
    // Drops the output of a setting command and keeps only whether it succeeded.
    static base::Status done(const base::Result<std::string>& ran) {
        if (!ran) return ran.error();
        return {};
    }
};

}  // namespace

std::unique_ptr<NetworkServiceProxies> networkServiceProxies() { return std::make_unique<Networksetup>(); }

}  // namespace fernway::platform
