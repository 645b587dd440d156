/*
 * Maps a transport name to the factory that builds its dialer, so a caller picks the transport by
 * a string at run time and an unknown name comes back as an error, not as a null dialer.
 */
#include "client/outbound/dialer_registry.h"

#include "client/outbound/tunnel_dialer.h"

namespace fernway::client {

void DialerRegistry::add(std::string name, DialerFactory factory) { factories[std::move(name)] = std::move(factory); }

base::Result<std::unique_ptr<OutboundDialer>> DialerRegistry::make(std::string_view name,
                                                                   const DialerContext& context) const {
    // The map's transparent comparator takes the string_view as it is, with no temporary string
    // built.
    const auto found = factories.find(name);
    if (found == factories.end()) return base::errorf("unknown transport: {}", name);
    return found->second(context, *this);
}

DialerRegistry standardTransports() {
    DialerRegistry registry;
    registry.add(std::string(kTcpTransport), [](const DialerContext& context, const DialerRegistry&) {
        return std::make_unique<TunnelDialer>(context.camouflage, context.server, context.next, context.logEntry,
                                              context.stop);
    });
    return registry;
}

}  // namespace fernway::client
