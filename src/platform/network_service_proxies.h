// The proxies of the system's network services as macOS's networksetup tool sets them: a PAC
// file's URL, and reading back whether a web proxy or a PAC URL is set. Systems without that
// tool (Linux among them) fail every call as a missing program fails.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace fernway::platform {

class NetworkServiceProxies {
public:
    struct Service {
        std::string name;
        bool disabled = false;
    };

    virtual ~NetworkServiceProxies() = default;
    // The network services in the system's order.
    virtual base::Result<std::vector<Service>> services() = 0;
    virtual base::Status setAutoProxyURL(const std::string& service, const std::string& url) = 0;
    virtual base::Status enableAutoProxy(const std::string& service) = 0;
    virtual base::Status clearSocksProxy(const std::string& service) = 0;
    // What the service's settings say; false when they cannot be read.
    virtual bool webProxyEnabled(const std::string& service) = 0;
    virtual bool autoProxyURLSet(const std::string& service) = 0;
};

// The tool-driven settings of this machine.
std::unique_ptr<NetworkServiceProxies> networkServiceProxies();

}  // namespace fernway::platform
