/*
 * Builds the status text in one pass, device lines first and then one block of lines per peer,
 * leaving out the private key, port or endpoint when unset.
 */
#include "wireguard/status.h"

#include <fmt/format.h>

#include "wireguard/keys.h"

namespace fernway::wireguard {

std::string formatStatus(const DeviceStatus& status) {
    std::string out;
    if (status.privateKey) out += fmt::format("private_key={}\n", keyToHex(*status.privateKey));
    if (status.listenPort != 0) out += fmt::format("listen_port={}\n", status.listenPort);
    for (const auto& peer : status.peers) {
        // The public key has to come first, since it marks where a new peer's block begins.
        out += fmt::format("public_key={}\npreshared_key={}\nprotocol_version=1\n", keyToHex(peer.publicKey),
                           keyToHex(peer.presharedKey));
        if (!peer.endpoint.empty()) out += fmt::format("endpoint={}\n", peer.endpoint);
        // A peer without a handshake reports 0 for both time fields.
        const auto since = peer.lastHandshake ? peer.lastHandshake->time_since_epoch() : std::chrono::nanoseconds{};
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        // What remains after the whole seconds: 1.5 s since the epoch gives 1 and 500000000.
        const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
        out += fmt::format("last_handshake_time_sec={}\nlast_handshake_time_nsec={}\n", seconds.count(), nanos.count());
        out += fmt::format("tx_bytes={}\nrx_bytes={}\npersistent_keepalive_interval={}\n", peer.txBytes, peer.rxBytes,
                           peer.persistentKeepaliveInterval);
        for (const auto& range : peer.allowedIPs) out += fmt::format("allowed_ip={}\n", range.text());
    }
    return out;
}

}  // namespace fernway::wireguard
