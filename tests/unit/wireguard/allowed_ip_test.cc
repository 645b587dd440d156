/*
 * Checks that a packet is accepted only if its source address lies in one of a peer's allowed
 * ranges. The helpers build the smallest packets that carry a chosen source, and a table runs them
 * through sourceAllowed at the edges of various prefixes. The last test passes packets through two
 * real tunnels to show that the receiving one applies the same rule after decryption.
 */
#include "wireguard/allowed_ip.h"

#include <gtest/gtest.h>

#include "peers.h"

namespace fernway::wireguard {
namespace {

using testing::ipv4Packet;

Bytes fromIPv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    Bytes p = ipv4Packet(40, 0);
    const std::uint8_t source[] = {a, b, c, d};
    // The source address takes up bytes 12 to 15 of an IPv4 header.
    std::copy(std::begin(source), std::end(source), p.begin() + 12);
    return p;
}

Bytes fromIPv6(std::string_view address) {
    // 40 bytes of IPv6 header and 8 of payload. The high half of byte 0 is the version, 6, bytes 4
    // and 5 hold the payload length, and the source starts at byte 8.
    Bytes p(48);
    p[0] = 0x60;
    p[5] = 8;
    const auto source = *base::parseIP(address);
    std::copy(source.begin(), source.end(), p.begin() + 8);
    return p;
}

std::vector<AllowedIP> ranges(std::initializer_list<const char*> texts) {
    std::vector<AllowedIP> out;
    // The result is dereferenced unchecked, so the texts must be valid ranges.
    for (auto t : texts) out.push_back(*AllowedIP::parse(t));
    return out;
}

TEST(AllowedIPs, SourcesInsideAndOutsideTheRanges) {
    // A /9 ends inside the second octet: 10.127 still has that octet's top bit clear and 10.128
    // has it set. An IPv4 source is refused under ::/0 although its mapped form would fall inside.
    // An empty list allows nothing, and 0x50 gives a packet version 5.
    const struct {
        const char* name;
        std::vector<AllowedIP> allowed;
        Bytes packet;
        bool taken;
    } cases[] = {
        {"inside a /8", ranges({"10.0.0.0/8"}), fromIPv4(10, 1, 2, 3), true},
        {"outside a /8", ranges({"10.0.0.0/8"}), fromIPv4(11, 0, 0, 1), false},
        {"the one address of a /32", ranges({"10.1.2.3/32"}), fromIPv4(10, 1, 2, 3), true},
        {"its neighbour", ranges({"10.1.2.3/32"}), fromIPv4(10, 1, 2, 4), false},
        {"last address of a /9", ranges({"10.0.0.0/9"}), fromIPv4(10, 127, 255, 255), true},
        {"first address past a /9", ranges({"10.0.0.0/9"}), fromIPv4(10, 128, 0, 0), false},
        {"any IPv4 source under 0.0.0.0/0", ranges({"0.0.0.0/0"}), fromIPv4(203, 0, 113, 9), true},
        {"no IPv6 source under 0.0.0.0/0", ranges({"0.0.0.0/0"}), fromIPv6("2001:db8::1"), false},
        {"inside an IPv6 /32", ranges({"2001:db8::/32"}), fromIPv6("2001:db8:1::1"), true},
        {"outside an IPv6 /32", ranges({"2001:db8::/32"}), fromIPv6("2001:db9::1"), false},
        {"IPv4 under an IPv6 range of its mapped form", ranges({"::/0"}), fromIPv4(10, 0, 0, 1), false},
        {"second of two ranges", ranges({"10.0.0.0/8", "192.168.0.0/16"}), fromIPv4(192, 168, 7, 7), true},
        {"no ranges", {}, fromIPv4(10, 0, 0, 1), false},
        {"not an IP packet", ranges({"0.0.0.0/0"}), Bytes(40, 0x50), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sourceAllowed(c.allowed, c.packet), c.taken);
    }
}

TEST(AllowedIPs, ATunnelDropsPacketsFromOutsideItsPeersRanges) {
    ProtocolTimers timers;
    testing::Pair peers(timers);
    // This tunnel has the same private key as the pair's own b and expects the same peer, so a can
    // complete a handshake with it unaware of the narrower range.
    TunnelConfig narrow = testing::Pair::config(peers.keyB, publicKey(peers.keyA), timers);
    narrow.allowedIPs = ranges({"10.100.0.1/32"});
    Tunnel b(narrow, Environment::system());
    const Instant t0{};

    peers.a.send(fromIPv4(10, 100, 0, 9), t0);
    peers.a.send(fromIPv4(10, 100, 0, 1), t0);
    // Both packets were sent before there was a session, so the datagrams must cross several
    // times: handshake out, answer back, then the data.
    for (int round = 0; round < 4; ++round) {
        for (auto& d : peers.a.takeDatagrams()) b.receive(d, testing::kSourceA, t0);
        for (auto& d : b.takeDatagrams()) peers.a.receive(d, testing::kSourceB, t0);
    }
    const auto delivered = b.takePackets();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], fromIPv4(10, 100, 0, 1));
}

}  // namespace
}  // namespace fernway::wireguard
