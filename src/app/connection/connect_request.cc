/*
 * Turns the page's JSON into a ConnectRequest and settles whether the connection is direct or runs
 * through a chain. readConnectRequest converts the server and user first, then hands a chain to
 * exitNodeOf, which checks the exit node's entry, the user and the resulting keys in that order.
 * The first failed check ends the read with an error, so a request that comes back without
 * multihop is a direct one.
 */
#include "app/connection/connect_request.h"

#include "app/connection/connection_params.h"
#include "base/log.h"

namespace fernway::app {
namespace {

using json = nlohmann::json;

void logChain(const json& hops) {
    base::logf("[Connect] Multihop chain has {} hops", hops.size());
    // Hops are numbered from 1 in the log; an entry that is not an object counts in the total
    // above but gets no line.
    for (std::size_t i = 0; i < hops.size(); ++i)
        if (hops[i].is_object())
            base::logf("[Connect]   Hop {}: {} ({})", i + 1, textParam(hops[i], "name"), textParam(hops[i], "address"));
}

// The exit node of a chain: the server after the entry.
base::Result<vless::MultihopInfo> exitNodeOf(const json& params, const ConnectRequest& request) {
    const auto& hops = params.at("hops");
    logChain(hops);
    if (!hops[1].is_object()) {
        base::logf("[Connect] ❌ Multihop: failed to extract Exit Node info from hops array");
        return base::errorf("multihop: invalid hops configuration");
    }
    if (request.userID.empty()) {
        base::logf("[Connect] ❌ Multihop: user_id is empty in serverConfig!");
        base::logf("[Connect] ⚠️  Multihop: user_id must be loaded by frontend before connection");
        return base::errorf(
            "user_id is required for multihop connection - please ensure user_id is loaded in the config");
    }
    if (request.userID.size() <= 8)
        base::logf("[Connect] ✅ Multihop: using user_id from config: {}", request.userID);
    else
        base::logf("[Connect] ✅ Multihop: using user_id from config: {}...", request.userID.substr(0, 8));

    auto info = multihopInfoFor(request.server.Hops.front(), request.userID);
    // multihopInfoFor reports no error of its own, so an incomplete exit node shows only as empty
    // fields.
    if (info.PublicKey.empty() || info.ShortID.empty())
        return base::errorf("multihop: missing public_key or short_id for Exit Node");
    base::logf("[Connect] 🔗 Multihop configured: Entry Node -> Exit Node ({}:{})", info.NextHopAddress,
               info.NextHopPort);
    base::logf("[Connect] 🔗 Multihop details: PublicKey={}, ShortID={}, ServerName={}", abbreviated(info.PublicKey, 8),
               abbreviated(info.ShortID, 8), info.ServerName);
    return info;
}

}  // namespace

base::Result<ConnectRequest> readConnectRequest(const json& params) {
    ConnectRequest request{serverRecordFromJson(params), textParam(params, "user_id"), std::nullopt};
    if (!params.contains("is_multihop")) return request;
    base::logf("[Connect] 🔗 Starting Multihop Connection: {}", textParam(params, "name"));
    // exitNodeOf takes Hops.front(), which needs a non-empty list; without hops the request goes
    // back as a direct one.
    if (request.server.Hops.empty()) return request;
    auto exit = exitNodeOf(params, request);
    if (!exit) return exit.error();
    request.multihop = std::move(*exit);
    return request;
}

}  // namespace fernway::app
