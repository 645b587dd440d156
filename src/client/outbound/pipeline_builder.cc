/*
 * Turns the settings of one request into a pipeline: a dialer found by name, framing if the
 * profile wants it, one opening, and payload processing if needed. The order decides the nesting:
 * payload processing is added last, so it sees the relay's bytes before any wrapper beneath it.
 * Whether to use chunks is decided once and told to both the opening, which asks for them, and the
 * payload layer, which makes them.
 */
#include "client/outbound/pipeline_builder.h"

#include "client/compression/chunk_framing.h"
#include "client/outbound/payload_layer.h"
#include "client/outbound/vision_layer.h"
#include "client/outbound/vless_opening.h"
#include "client/outbound/zaduza_opening.h"

namespace fernway::client {
namespace {

std::unique_ptr<Opening> makeOpening(bool zaduza, OpeningSettings settings, const ConnectionLogSink& log,
                                     std::stop_token stop) {
    if (zaduza) return std::make_unique<ZAduzaOpening>(std::move(settings), log, std::move(stop));
    return std::make_unique<VlessOpening>(std::move(settings), log, std::move(stop));
}

}  // namespace

base::Result<OutboundPipeline> buildPipeline(const DialerRegistry& transports, reality::Client& camouflage,
                                             PipelineSettings settings, const ConnectionLogSink& log,
                                             std::stop_token stop) {
    auto dialer = transports.make(settings.transport, {camouflage, settings.server, settings.next, log, stop});
    if (!dialer) return dialer.error();
    OutboundPipeline pipeline(std::move(*dialer));
    if (VisionLayer::wanted(settings.mimicryProfile))
        pipeline.then(std::make_unique<VisionLayer>(settings.mimicryProfile, settings.pacing));

    OpeningSettings opening{.userID = settings.userID, .flow = settings.flow, .next = settings.next};
    const auto& compressor = settings.compressor;
    if (compressor) {
        // Chunks only to a server that announced it decodes them; neither the Z-Aduza packet
        // nor a request that carries the multi-hop addon has room to ask for them.
        opening.chunked = compressor->IsEnabled() && compressor->serverSupport() == ServerSupport::announced &&
                          !settings.next && !settings.zaduza;
        // Set even while compression is off, so the server's answer is noted for later requests.
        // The captured shared pointer keeps the compressor alive until the header arrives.
        opening.onResponseAddons = [compressor](std::span<const std::uint8_t> addons) {
            compressor->noteServerSupport(isChunkFramingAddon(addons));
        };
    }
    // Copied out before opening is moved from in the next statement.
    const bool chunked = opening.chunked;
    pipeline.then(makeOpening(settings.zaduza, std::move(opening), log, stop));
    // chunked counts on its own: compression could be switched off since it was decided, yet the
    // header will still ask for chunks.
    if (chunked || PayloadLayer::wanted(compressor, settings.obfuscator))
        pipeline.then(std::make_unique<PayloadLayer>(compressor, settings.obfuscator, chunked));
    return pipeline;
}

}  // namespace fernway::client
