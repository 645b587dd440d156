#include "client/outbound/vless_opening.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/io_errors.h"
#include "base/log.h"
#include "client/compression/chunk_framing.h"
#include "zaduza/packet.h"

namespace fernway::client {
namespace asio = boost::asio;

namespace {

constexpr auto kHeaderDeadline = std::chrono::seconds(5);

transport::Deadline inHeaderTime() { return std::chrono::steady_clock::now() + kHeaderDeadline; }

// Up to 16 characters of a key or identifier, with "..." when there was more.
std::string shortened(const std::string& text) {
    return text.size() <= 16 ? text : text.substr(0, 16) + "...";
}

// The request header through the same five-attempt rules as the blocking encoder.
asio::awaitable<base::Status> writeRequestHeader(transport::Conn& conn, const vless::RequestHeader& header) {
    auto bytes = vless::BuildRequestHeader(header);
    if (!bytes) co_return bytes.error();
    base::logf("[Vless] Encoding header: {} bytes total", bytes->size());
    vless::HeaderWriteLoop loop(*bytes);
    for (;;) {
        auto written = co_await conn.Write(loop.next());
        auto step = written ? loop.onWrite(*written, nullptr) : loop.onWrite(0, &written.error());
        if (!step) co_return step.error();
        if (*step == vless::HeaderWriteLoop::Step::done) break;
        if (*step == vless::HeaderWriteLoop::Step::pauseThenWriteAgain) {
            asio::steady_timer pause(co_await asio::this_coro::executor, vless::HeaderWriteLoop::kRetryPause);
            co_await pause.async_wait(asio::use_awaitable);
        }
    }
    base::logf("[Vless] ✅ All {} bytes written successfully", bytes->size());
    co_return base::Status{};
}

}  // namespace

boost::asio::awaitable<ConnResult> VlessOpening::apply(std::shared_ptr<transport::Conn> conn,
                                                      const OutboundRequest& request) {
    const std::string& dest = request.dest;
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

    if (auto sent = co_await sendVlessRequest(*conn, request); !sent) {
        base::logf("[VPN] ❌ Failed to send Vless request: {}", sent.error());
        logEntry("error", fmt::format("Failed to send Vless request: {}", sent.error()), dest);
        co_return sent.error();
    }
    base::logf("[VPN] ✅ Vless request sent successfully, now reading response...");
    logEntry("request", "Vless request sent successfully", dest);

    co_return std::make_shared<VlessResponseConn>(std::move(conn), reportResponse(dest), settings.onResponseAddons);
}

VlessResponseConn::HeaderReport VlessOpening::reportResponse(std::string dest) const {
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

boost::asio::awaitable<base::Status> VlessOpening::sendZAduzaRequest(transport::Conn& conn, const OutboundRequest& request,
                                                                     const vless::RequestHeader& header) {
    base::logf("[VPN] 🚀 Using Z-Aduza for connection");
    logEntry("info", "🚀 Using Z-Aduza for connection", request.host);
    // The packet has no room for addons: sent without it, the entry server would carry the
    // traffic itself instead of forwarding it to the exit the user chose.
    if (!header.Addons.empty()) co_return base::errorf("the Z-Aduza packet cannot carry the multi-hop addon");
    auto packet = zaduza::EncryptRequest(settings.userID.String(), zaduza::NewRequest(request.host, request.port));
    if (!packet) co_return base::wrapf(packet.error(), "failed to encrypt Z-Aduza request");
    base::logf("[VPN] Sending Z-Aduza packet ({} bytes)", packet->size());
    if (auto status = conn.SetWriteDeadline(inHeaderTime()); !status)
        base::logf("[VPN] ⚠️  Failed to set write deadline: {}", status.error());
    auto written = co_await conn.Write(*packet);
    (void)conn.SetWriteDeadline(std::nullopt);
    if (!written) co_return base::wrapf(written.error(), "failed to write Z-Aduza packet");
    co_return base::Status{};
}

boost::asio::awaitable<base::Status> VlessOpening::sendVlessRequest(transport::Conn& conn, const OutboundRequest& request) {
    const std::string& host = request.host;
    const std::uint16_t port = request.port;
    vless::RequestHeader header;
    header.UserID = settings.userID;
    header.Port = port;
    header.Flow = settings.flow;
    vless::SetDestination(header, host);

    const auto& next = settings.next;
    if (next) {
        base::logf("[VPN] 🔗 Multihop detected: encoding next hop info");
        base::logf("[VPN] 🔗   NextHop: {}:{}", next->NextHopAddress, next->NextHopPort);
        base::logf("[VPN] 🔗   PublicKey: {}", shortened(next->PublicKey));
        base::logf("[VPN] 🔗   ShortID: {}", next->ShortID);
        base::logf("[VPN] 🔗   ServerName: {}", next->ServerName);
        base::logf("[VPN] 🔗   UserID: {}", shortened(next->UserID));
        if (auto addon = vless::EncodeMultihopAddon(*next)) {
            header.Addons = std::move(*addon);
            base::logf("[VPN] ✅ Multihop addon encoded ({} bytes)", header.Addons.size());
        } else {
            // Without the addon the entry server would carry the traffic itself, not the exit the
            // user chose: the request fails instead.
            base::logf("[VPN] ⚠️  Failed to encode multihop addon: {}", addon.error());
            co_return base::wrapf(addon.error(), "failed to encode multihop addon");
        }
    } else {
        base::logf("[VPN] ℹ️  No multihop info - using direct connection");
        if (settings.chunked) header.Addons.assign(kChunkFramingAddon.begin(), kChunkFramingAddon.end());
    }
    base::logf("[VPN] Preparing to send request to {}:{} (user: {})", host, port, settings.userID.String().substr(0, 8));

    if (settings.zaduza) co_return co_await sendZAduzaRequest(conn, request, header);

    base::logf("[VPN] Connection type: {}", typeid(conn).name());
    if (auto status = conn.SetWriteDeadline(inHeaderTime()); !status)
        base::logf("[VPN] ⚠️  Failed to set write deadline: {}", status.error());
    const std::size_t estimate = 22 + header.Addons.size() + header.Address.size() +
                                 (header.AddressType == vless::kAddressDomain ? 1 : 0);
    base::logf("[VPN] Encoding Vless header (size: ~{} bytes)...", estimate);
    base::logf("[VPN] Calling vless.EncodeRequestHeader...");

    auto written = co_await writeRequestHeader(conn, header);
    if (!written) {
        base::logf("[VPN] ❌ Error encoding/sending Vless header: {} (error type: {})", written.error(),
                   written.error().code() ? written.error().code().category().name() : "error");
        (void)conn.SetWriteDeadline(std::nullopt);
        co_return base::wrapf(written.error(), "failed to send Vless header");
    }
    base::logf("[VPN] ✅ vless.EncodeRequestHeader completed without error");
    if (auto status = conn.SetWriteDeadline(std::nullopt); !status)
        base::logf("[VPN] ⚠️  Failed to clear write deadline: {}", status.error());
    base::logf("[VPN] ✅ Vless header encoded and sent successfully (~{} bytes)", estimate);
    co_return base::Status{};
}

}  // namespace fernway::client
