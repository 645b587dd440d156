/*
 * Encrypts the user ID and the requested host and port into one packet and sends it with a single
 * write. The prepared header is consulted only for its addons, and a header that has some is
 * refused before anything is encrypted or sent.
 */
#include "client/outbound/zaduza_opening.h"

#include "base/log.h"
#include "zaduza/packet.h"

namespace fernway::client {

boost::asio::awaitable<base::Status> ZAduzaOpening::write(transport::Conn& conn, const OutboundRequest& request,
                                                          const vless::RequestHeader& header) {
    base::logf("[VPN] 🚀 Using Z-Aduza for connection");
    logEntry("info", "🚀 Using Z-Aduza for connection", request.host);
    // Sent without the addon, the entry server would carry the traffic itself instead of
    // forwarding it to the exit the user chose.
    if (!header.Addons.empty()) co_return base::errorf("the Z-Aduza packet cannot carry the multi-hop addon");
    auto packet = zaduza::EncryptRequest(settings.userID.String(), zaduza::NewRequest(request.host, request.port));
    if (!packet) co_return base::wrapf(packet.error(), "failed to encrypt Z-Aduza request");
    base::logf("[VPN] Sending Z-Aduza packet ({} bytes)", packet->size());
    // Set only once the packet is ready, so the earlier returns leave no deadline behind. It is
    // lifted before the write's result is examined, which covers both outcomes.
    if (auto status = conn.SetWriteDeadline(inHeaderTime()); !status)
        base::logf("[VPN] ⚠️  Failed to set write deadline: {}", status.error());
    auto written = co_await conn.Write(*packet);
    (void)conn.SetWriteDeadline(std::nullopt);
    if (!written) co_return base::wrapf(written.error(), "failed to write Z-Aduza packet");
    co_return base::Status{};
}

}  // namespace fernway::client
