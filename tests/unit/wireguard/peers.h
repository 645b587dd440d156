// Two of our own tunnel engines wired back to back, with the helpers the tests share.
#pragma once

#include <string>
#include <string_view>

#include "wireguard/keys.h"
#include "wireguard/tunnel.h"

namespace fernway::wireguard::testing {

inline Bytes fromHex(std::string_view hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

inline std::string toHex(ByteView bytes) {
    std::string out;
    static constexpr char digits[] = "0123456789abcdef";
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

inline Key filled(std::uint8_t b) {
    Key k;
    k.fill(b);
    return k;
}

// An IPv4 packet of `size` bytes (at least 20) whose payload bytes count up from `marker`.
inline Bytes ipv4Packet(std::size_t size, std::uint8_t marker) {
    Bytes p(size);
    p[0] = 0x45;
    p[2] = static_cast<std::uint8_t>(size >> 8);
    p[3] = static_cast<std::uint8_t>(size);
    for (std::size_t i = 20; i < size; ++i) p[i] = static_cast<std::uint8_t>(marker + i);
    return p;
}

inline const Bytes kSourceA{127, 0, 0, 1, 0x30, 0x39};
inline const Bytes kSourceB{127, 0, 0, 2, 0x30, 0x3a};

struct Pair {
    explicit Pair(ProtocolTimers timers = {}, Environment ea = Environment::system(),
                  Environment eb = Environment::system())
        : a(config(keyA, publicKey(keyB), timers), std::move(ea)),
          b(config(keyB, publicKey(keyA), timers), std::move(eb)) {}

    static TunnelConfig config(const Key& own, const Key& peer, const ProtocolTimers& timers) {
        TunnelConfig c;
        c.privateKey = own;
        c.peerPublic = peer;
        c.presharedKey = filled(0x55);
        c.allowedIPs = {*AllowedIP::parse("0.0.0.0/0"), *AllowedIP::parse("::/0")};
        c.timers = timers;
        return c;
    }

    // Carries datagrams both ways until neither side has anything more to send.
    void pump(Instant now) {
        for (int round = 0; round < 16; ++round) {
            auto fromA = a.takeDatagrams();
            auto fromB = b.takeDatagrams();
            if (fromA.empty() && fromB.empty()) return;
            for (auto& d : fromA) b.receive(d, kSourceA, now);
            for (auto& d : fromB) a.receive(d, kSourceB, now);
        }
    }

    Key keyA = filled(0x11);
    Key keyB = filled(0x22);
    Tunnel a;
    Tunnel b;
};

}  // namespace fernway::wireguard::testing
