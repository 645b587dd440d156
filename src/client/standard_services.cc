/*
 * Assembles the fixed set of services for a session, adding them in the order in which they start.
 */
#include "client/standard_services.h"

#include "client/compression/compression.h"
#include "client/dns/dns_protection.h"
#include "client/http_bridge/bridge_service.h"
#include "client/obfuscation/traffic_obfuscation.h"
#include "client/sysproxy/proxy_manager.h"
#include "client/webrtc/webrtc_protection.h"

namespace fernway::client {
namespace {

// Host and port must agree with kProxyServerValue in proxy_manager.h; changing them only here
// would leave the system proxy pointing at the old address.
constexpr const char* kHTTPBridgeHost = "127.0.0.1";
constexpr const char* kHTTPBridgePort = "8888";

}  // namespace

SessionServices standardServices(std::shared_ptr<platform::SystemProxySettings> proxySettings) {
    SessionServices services;
    services.add(std::make_shared<HTTPBridgeService>(kHTTPBridgeHost, kHTTPBridgePort));
    services.add(std::make_shared<ProxyManager>(proxySettings ? std::move(proxySettings)
                                                              : platform::systemProxySettings()));
    services.add(std::make_shared<DNSProtection>());
    services.add(std::make_shared<WebRTCProtection>());
    auto compression = std::make_shared<Compression>();
    // One object is added under two types, so both lookups reach the same state. The interface
    // goes first because the second add moves the pointer away.
    services.add(std::static_pointer_cast<Compressor>(compression));
    services.add(std::move(compression));
    auto obfuscation = std::make_shared<TrafficObfuscation>();
    services.add(std::static_pointer_cast<Obfuscator>(obfuscation));
    services.add(std::move(obfuscation));
    return services;
}

}  // namespace fernway::client
