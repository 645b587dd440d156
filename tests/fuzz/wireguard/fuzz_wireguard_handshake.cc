// Handshake messages arrive from anyone on the network: the layouts must parse without reading
// past the datagram, serialize back to the same bytes, and an engine must take any of them.
#include <algorithm>
#include <cstdlib>
#include <variant>

#include "wireguard/keys.h"
#include "wireguard/messages.h"
#include "wireguard/tunnel.h"

using namespace fernway::wireguard;

namespace {

Key filled(std::uint8_t b) {
    Key k;
    k.fill(b);
    return k;
}

// The responder of the known-answer exchange, so its initiation and response seeds get far in.
Tunnel responder() {
    TunnelConfig config;
    config.privateKey = filled(0x22);
    config.peerPublic = publicKey(filled(0x11));
    config.presharedKey = filled(0x55);
    Environment env{[] { return Timestamp{}; }, [] { return filled(0x44); },
                    [](std::span<std::uint8_t> out) {
                        std::fill(out.begin(), out.end(), 7);
                    }};
    return Tunnel(config, env);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteView datagram(data, size);
    if (auto message = parseMessage(datagram)) {
        const Bytes again = std::visit(
            [](const auto& m) -> Bytes {
                if constexpr (std::is_same_v<std::decay_t<decltype(m)>, Transport>) {
                    Bytes out = transportHeader(m.receiver, m.counter);
                    out.insert(out.end(), m.sealed.begin(), m.sealed.end());
                    return out;
                } else {
                    return serialize(m);
                }
            },
            *message);
        if (again != Bytes(datagram.begin(), datagram.end())) std::abort();
    }
    Tunnel tunnel = responder();
    const Bytes source{127, 0, 0, 1, 0, 1};
    tunnel.setUnderLoad(size % 2 == 1);
    tunnel.receive(datagram, source, Instant{});
    for (auto& out : tunnel.takeDatagrams()) {
        if (!parseMessage(out)) std::abort();
    }
    return 0;
}
