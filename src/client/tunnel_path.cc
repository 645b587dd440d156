// The tunnel path of one local connection: build the upstream through the outbound layers,
// answer the local application, relay.
#include "base/log.h"
#include "client/client.h"
#include "client/compression/chunk_framing.h"
#include "client/outbound/payload_layer.h"
#include "client/outbound/tunnel_dialer.h"
#include "client/outbound/vision_layer.h"
#include "client/outbound/vless_opening.h"
#include "socks5/server_dialogue.h"

namespace fernway::client {

OutboundPipeline Client::outboundPipeline() {
    std::optional<vless::MultihopInfo> next;
    std::string profile;
    {
        std::lock_guard lock(settingsMutex);
        next = multihopInfo;
        profile = mimicryProfile;
    }
    const auto stop = session.tasks().token();
    OutboundPipeline pipeline(std::make_unique<TunnelDialer>(reality, config.Server, next, logEntry, stop));
    if (VisionLayer::wanted(profile))
        pipeline.then(std::make_unique<VisionLayer>(profile, visionPacing ? vision::Pacing::on : vision::Pacing::off));
    auto compressor = service<Compressor>();
    auto obfuscator = service<Obfuscator>();
    VlessOpeningSettings opening;
    opening.userID = userID;
    opening.flow = config.Flow;
    opening.next = next;
    opening.zaduza = config.ZAduza;
    if (compressor) {
        // Chunks only to a server that announced it decodes them; neither the Z-Aduza packet
        // nor a request that carries the multi-hop addon has room to ask for them.
        opening.chunked = compressor->IsEnabled() && compressor->serverSupport() == ServerSupport::announced &&
                          !next && !config.ZAduza;
        opening.onResponseAddons = [compressor](std::span<const std::uint8_t> addons) {
            compressor->noteServerSupport(isChunkFramingAddon(addons));
        };
    }
    const bool chunked = opening.chunked;
    pipeline.then(std::make_unique<VlessOpening>(std::move(opening), logEntry, stop));
    if (chunked || PayloadLayer::wanted(compressor, obfuscator))
        pipeline.then(std::make_unique<PayloadLayer>(std::move(compressor), std::move(obfuscator), chunked));
    return pipeline;
}

asio::awaitable<void> Client::tunnel(std::shared_ptr<transport::Conn> local, const std::string& host, std::uint16_t port) {
    const OutboundRequest request{host, port, fmt::format("{}:{}", host, port)};
    auto pipeline = outboundPipeline();
    auto server = co_await pipeline.open(request);
    if (!server) {
        const auto failure = socks5::Reply(socks5::kGeneralFailure);
        (void)co_await local->Write(failure);
        co_return;
    }
    std::shared_ptr<transport::Conn> conn = std::move(*server);
    const auto success = socks5::Reply(socks5::kSucceeded);
    if (auto replied = co_await local->Write(success); !replied) {
        base::logf("[VPN] ❌ Failed to send SOCKS5 reply: {}", replied.error());
        (void)conn->Close();
        co_return;
    }
    const std::string& dest = request.dest;
    base::logf("[VPN] 🔄 Starting relay connection to {}", dest);
    logEntry("request", fmt::format("Starting relay connection to {}", dest), dest);
    co_await relay(local, conn, dest);
    base::logf("[VPN] ⬇️  Relay connection to {} closed", dest);
    logEntry("request", fmt::format("Relay connection to {} closed", dest), dest);
}

}  // namespace fernway::client
