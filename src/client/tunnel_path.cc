// The tunnel path of one local connection: build the upstream through the outbound layers,
// answer the local application, relay.
#include "client/tunnel_path.h"

#include "base/log.h"
#include "client/outbound/pipeline_builder.h"
#include "client/proxy_session.h"
#include "socks5/server_dialogue.h"

namespace fernway::client {

// Sends the only SOCKS5 reply for this request, whatever the outcome, so a caller that gets null
// must just return.
boost::asio::awaitable<std::shared_ptr<transport::Conn>> openUpstream(OutboundPipeline& pipeline,
                                                                      const OutboundRequest& request,
                                                                      transport::Conn& local) {
    auto server = co_await pipeline.open(request);
    if (!server) {
        const auto failure = socks5::Reply(socks5::kGeneralFailure);
        (void)co_await local.Write(failure);
        co_return nullptr;
    }
    std::shared_ptr<transport::Conn> conn = std::move(*server);
    const auto success = socks5::Reply(socks5::kSucceeded);
    // The application is gone if the reply cannot be sent, so the new upstream has no user and is
    // closed here instead of being returned.
    if (auto replied = co_await local.Write(success); !replied) {
        base::logf("[VPN] ❌ Failed to send SOCKS5 reply: {}", replied.error());
        (void)conn->Close();
        co_return nullptr;
    }
    co_return conn;
}

// Called by tunnel for each request, so every local connection gets a pipeline of its own.
base::Result<OutboundPipeline> ProxySession::outboundPipeline() {
    // A copy taken at this moment: settings changed later apply to the next request, while this
    // one keeps what it started with. The copy is local, so its fields can be moved out.
    auto now = state.settings.snapshot();
    PipelineSettings settings{
        .server = state.config.Server,
        .next = std::move(now.next),
        .mimicryProfile = std::move(now.mimicryProfile),
        .pacing = state.timings.visionPacing ? vision::Pacing::on : vision::Pacing::off,
        .userID = state.userID,
        .flow = state.config.Flow,
        .zaduza = state.config.ZAduza,
        .compressor = session.services().get<Compressor>(),
        .obfuscator = session.services().get<Obfuscator>(),
    };
    return buildPipeline(transports, state.reality, std::move(settings), state.logEntry, session.tasks().token());
}

boost::asio::awaitable<void> ProxySession::tunnel(LocalConn local, const std::string& host, std::uint16_t port) {
    // Lives in this coroutine's frame, because openUpstream takes it by reference and uses it
    // across suspensions; `dest` below also refers into it.
    const OutboundRequest request{host, port, fmt::format("{}:{}", host, port)};
    auto pipeline = outboundPipeline();
    // Nothing has been replied yet when building fails, so the failure is sent here. After
    // openUpstream that would be a second reply, hence the bare return on null.
    if (!pipeline) {
        base::logf("[VPN] ❌ Failed to connect to server: {}", pipeline.error());
        const auto failure = socks5::Reply(socks5::kGeneralFailure);
        (void)co_await local->Write(failure);
        co_return;
    }
    auto conn = co_await openUpstream(*pipeline, request, *local);
    if (!conn) co_return;
    const std::string& dest = request.dest;
    const auto& logEntry = state.logEntry;
    base::logf("[VPN] 🔄 Starting relay connection to {}", dest);
    logEntry("request", fmt::format("Starting relay connection to {}", dest), dest);
    co_await relay(local, conn, dest);
    base::logf("[VPN] ⬇️  Relay connection to {} closed", dest);
    logEntry("request", fmt::format("Relay connection to {} closed", dest), dest);
}

}  // namespace fernway::client
