/*
 * Tells the server where a freshly made connection should go. apply checks for cancellation, then
 * send builds the header through requestHeader and hands it to the subclass's write; only when
 * that succeeds is the connection wrapped, so that the response header is dealt with later, on the
 * reading side. No step here waits for the server's answer: a returned connection means the
 * opening was written, not that the server accepted it.
 */
#include "client/outbound/opening.h"

#include "base/io_errors.h"
#include "base/log.h"
#include "client/compression/chunk_framing.h"

namespace fernway::client {
namespace {

constexpr auto kHeaderDeadline = std::chrono::seconds(5);

// Up to 16 characters of a key or identifier, with "..." when there was more.
std::string shortened(const std::string& text) { return text.size() <= 16 ? text : text.substr(0, 16) + "..."; }

}  // namespace

// An absolute time point, taken at the call: one value reused for several writes bounds them
// together, while a new call grants a fresh five seconds.
transport::Deadline Opening::inHeaderTime() { return std::chrono::steady_clock::now() + kHeaderDeadline; }

boost::asio::awaitable<ConnResult> Opening::apply(std::shared_ptr<transport::Conn> conn,
                                                  const OutboundRequest& request) {
    const std::string& dest = request.dest;
    // The session may have ended while the dialer was still connecting. Checking here keeps a
    // request cancelled by then from naming its destination to the server.
    if (stop.stop_requested()) {
        base::logf("[VPN] ❌ Context cancelled after connecting but before sending Vless header");
        co_return base::errorf("context canceled");
    }
    const auto localAddr = conn->LocalAddr();
    const auto remoteAddr = conn->RemoteAddr();
    base::logf("[VPN] Connection established, checking connection state...");
    base::logf("[VPN] Connection type: {}, local: {}:{}, remote: {}:{}", typeid(*conn).name(),
               localAddr.address().to_string(), localAddr.port(), remoteAddr.address().to_string(), remoteAddr.port());
    logEntry("info", "Соединение установлено, подготовка Vless заголовка...", dest);
    base::logf("[VPN] About to send Vless header to {}...", dest);
    logEntry("info", fmt::format("Отправка Vless заголовка для: {}", dest), dest);

    if (auto sent = co_await send(*conn, request); !sent) {
        base::logf("[VPN] ❌ Failed to send Vless request: {}", sent.error());
        logEntry("error", fmt::format("Failed to send Vless request: {}", sent.error()), dest);
        co_return sent.error();
    }
    base::logf("[VPN] ✅ Vless request sent successfully, now reading response...");
    logEntry("request", "Vless request sent successfully", dest);

    // conn is given away only here, because send works on a reference to the same connection until
    // it has finished.
    co_return std::make_shared<VlessResponseConn>(std::move(conn), reportResponse(dest), settings.onResponseAddons);
}

VlessResponseConn::HeaderReport Opening::reportResponse(std::string dest) const {
    // The callback runs after apply has returned, so it owns its copy of dest. The log sink is
    // captured by reference and must outlive every connection that can still report.
    return [&log = logEntry, dest = std::move(dest)](const base::Status& header) {
        if (header) {
            base::logf("[VPN] ✅ Vless response received");
            log("request", "Vless response received", dest);
        } else if (!base::isClosedLocally(header.error().code())) {
            // Closed here, the relay was already ending: no header was missing.
            base::logf("[VPN] ❌ Failed to read Vless response: {}", header.error());
            log("error", fmt::format("Failed to read Vless response: {}", header.error()), dest);
        }
    };
}

base::Result<vless::RequestHeader> Opening::requestHeader(const OutboundRequest& request) const {
    vless::RequestHeader header;
    header.UserID = settings.userID;
    header.Port = request.port;
    header.Flow = settings.flow;
    vless::SetDestination(header, request.host);

    const auto& next = settings.next;
    // The addon field holds one thing at a time: without a next hop it may carry the request for
    // chunks, and with one the multi-hop addon takes the whole field and settings.chunked is not
    // looked at.
    if (!next) {
        base::logf("[VPN] ℹ️  No multihop info - using direct connection");
        if (settings.chunked) header.Addons.assign(kChunkFramingAddon.begin(), kChunkFramingAddon.end());
        return header;
    }
    base::logf("[VPN] 🔗 Multihop detected: encoding next hop info");
    base::logf("[VPN] 🔗   NextHop: {}:{}", next->NextHopAddress, next->NextHopPort);
    base::logf("[VPN] 🔗   PublicKey: {}", shortened(next->PublicKey));
    base::logf("[VPN] 🔗   ShortID: {}", next->ShortID);
    base::logf("[VPN] 🔗   ServerName: {}", next->ServerName);
    base::logf("[VPN] 🔗   UserID: {}", shortened(next->UserID));
    auto addon = vless::EncodeMultihopAddon(*next);
    if (!addon) {
        // Without the addon the entry server would carry the traffic itself, not the exit the
        // user chose: the request fails instead.
        base::logf("[VPN] ⚠️  Failed to encode multihop addon: {}", addon.error());
        return base::wrapf(addon.error(), "failed to encode multihop addon");
    }
    header.Addons = std::move(*addon);
    base::logf("[VPN] ✅ Multihop addon encoded ({} bytes)", header.Addons.size());
    return header;
}

boost::asio::awaitable<base::Status> Opening::send(transport::Conn& conn, const OutboundRequest& request) {
    // The header is complete before the first byte is written, so an addon that fails to encode
    // leaves nothing half sent.
    auto header = requestHeader(request);
    if (!header) co_return header.error();
    base::logf("[VPN] Preparing to send request to {}:{} (user: {})", request.host, request.port,
               settings.userID.String().substr(0, 8));
    co_return co_await write(conn, request, *header);
}

}  // namespace fernway::client
