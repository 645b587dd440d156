// Transport messages under known keys: whatever arrives, opening must neither crash nor accept
// what it cannot authenticate, and a packet accepted once is refused when it comes again.
#include <algorithm>
#include <cstdlib>
#include <variant>

#include "wireguard/messages.h"
#include "wireguard/session.h"

using namespace fernway::wireguard;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The initiator's sending key of the known-answer exchange, as its responder receives it.
    SessionKeys keys;
    const std::uint8_t receive[] = {0xa0, 0x07, 0xfa, 0xf8, 0x42, 0xd8, 0x3f, 0x5b, 0xd3, 0xbe, 0x20,
                                    0xa1, 0x4e, 0x0f, 0xfc, 0xec, 0x34, 0xc8, 0x48, 0x67, 0xb7, 0x8b,
                                    0x05, 0x19, 0x80, 0x60, 0x27, 0x13, 0x20, 0x59, 0x22, 0xde};
    std::copy(std::begin(receive), std::end(receive), keys.receive.begin());
    keys.localIndex = 0x05060708;
    Session session(keys, Instant{});
    const ProtocolTimers timers;

    auto message = parseMessage(ByteView(data, size));
    if (!message || !std::holds_alternative<Transport>(*message)) return 0;
    const auto& transport = std::get<Transport>(*message);
    if (Bytes plain; session.open(transport, Instant{}, timers, plain)) {
        if (plain.size() + kMinTransportSize != size) std::abort();
        if (session.open(transport, Instant{}, timers, plain)) std::abort();
    }
    return 0;
}
