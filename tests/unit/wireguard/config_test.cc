/*
 * Drives the WireGuard key=value text both ways: parseSettings turns lines into settings or an
 * error that names the line, and formatStatus turns a device's status back into lines. One
 * complete configuration is checked field by field, then a table feeds single good and bad lines.
 * The status test compares the whole text at once, so order, line ends and left-out lines all
 * count. The tests share nothing but two constant keys.
 */
#include "wireguard/config.h"

#include <chrono>

#include <gtest/gtest.h>

#include "base/text.h"
#include "wireguard/keys.h"
#include "wireguard/status.h"

namespace fernway::wireguard {
namespace {

// A key is 64 hex digits for 32 bytes. This one is lower case already, so it survives a round trip
// through keyToHex unchanged.
const std::string kHexA(64, 'a');
// The first sixteen digits hold capitals, which the parser must accept. keyToHex writes lower
// case, so expectations built on this key go through toLower.
const std::string kHexB = "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(WireguardSettings, TheFourLinesOfTheClientAndTheirValues) {
    const auto parsed = parseSettings("private_key=" + kHexA + "\npublic_key=" + kHexB +
                                      "\nendpoint=vpn.example.com:51820\nallowed_ip=0.0.0.0/0\n");
    // An assertion rather than an expectation, because the lines below dereference the parsed
    // value, which exists only on success.
    ASSERT_TRUE(parsed.ok()) << parsed.error().text();
    EXPECT_EQ(keyToHex(*parsed->privateKey), kHexA);
    ASSERT_EQ(parsed->peers.size(), 1u);
    const auto& peer = parsed->peers[0];
    EXPECT_EQ(keyToHex(peer.publicKey), base::toLower(kHexB));
    EXPECT_EQ(peer.endpoint, "vpn.example.com:51820");
    ASSERT_EQ(peer.allowedIPs.size(), 1u);
    EXPECT_TRUE(peer.allowedIPs[0].ipv4);
    EXPECT_EQ(peer.allowedIPs[0].prefix, 0);
    // An absent keepalive line leaves the optional empty, which differs from a line that says 0.
    EXPECT_FALSE(peer.persistentKeepaliveInterval.has_value());
}

struct LineCase {
    const char* name;
    std::string text;
    // Compared as the whole message, including the line number, which counts from 1.
    std::string error;  // empty: accepted
};

TEST(WireguardSettings, GoodAndBadLines) {
    const std::string peer = "public_key=" + kHexB + "\n";
    // Limits are probed one step outside: 65536 for a port or keepalive, /33 and /129 for
    // prefixes, 63 digits for a key. Zero is refused as a port but accepted as a keepalive. The
    // word after the empty line has no "=" and would fail if it were read.
    const LineCase cases[] = {
        {"set header", "set=1\nprivate_key=" + kHexA + "\n", ""},
        {"empty line ends the operation", "listen_port=1\n\ngarbage\n", ""},
        {"last line without a line feed", peer + "persistent_keepalive_interval=25", ""},
        {"keepalive off", peer + "persistent_keepalive_interval=0\n", ""},
        {"IPv6 endpoint and range", peer + "endpoint=[2001:db8::1]:443\nallowed_ip=2001:db8::/32\n", ""},
        {"several ranges and flags",
         peer +
             "replace_allowed_ips=true\nallowed_ip=10.0.0.0/8\nallowed_ip=::/0\n"
             "protocol_version=1\npreshared_key=" +
             kHexA + "\n",
         ""},
        {"two peers", peer + "public_key=" + kHexA + "\nendpoint=10.0.0.1:1\n", ""},
        {"set other than 1", "set=2\n", "line 1: invalid set \"2\""},
        {"no equals sign", "private_key\n", "line 1: missing \"=\" in \"private_key\""},
        {"unknown key", "colour=blue\n", "line 1: unknown key \"colour\""},
        {"short key", "private_key=" + kHexA.substr(1) + "\n",
         "line 1: invalid private key \"" + kHexA.substr(1) + "\""},
        {"non-hex key", peer + "preshared_key=" + std::string(64, 'g') + "\n",
         "line 2: invalid preshared key \"" + std::string(64, 'g') + "\""},
        {"peer setting before any peer", "endpoint=1.2.3.4:5\n", "line 1: endpoint before any public_key"},
        {"endpoint without port", peer + "endpoint=1.2.3.4\n", "line 2: invalid endpoint \"1.2.3.4\""},
        {"endpoint port zero", peer + "endpoint=1.2.3.4:0\n", "line 2: invalid endpoint \"1.2.3.4:0\""},
        {"endpoint port too big", peer + "endpoint=h:65536\n", "line 2: invalid endpoint \"h:65536\""},
        {"IPv6 endpoint without brackets", peer + "endpoint=::1:5\n", "line 2: invalid endpoint \"::1:5\""},
        {"range without prefix", peer + "allowed_ip=10.0.0.0\n", "line 2: invalid allowed ip \"10.0.0.0\""},
        {"IPv4 prefix over 32", peer + "allowed_ip=10.0.0.0/33\n", "line 2: invalid allowed ip \"10.0.0.0/33\""},
        {"IPv6 prefix over 128", peer + "allowed_ip=::/129\n", "line 2: invalid allowed ip \"::/129\""},
        {"keepalive out of range", peer + "persistent_keepalive_interval=65536\n",
         "line 2: invalid persistent keepalive interval \"65536\""},
        {"keepalive negative", peer + "persistent_keepalive_interval=-1\n",
         "line 2: invalid persistent keepalive interval \"-1\""},
        {"flag not a boolean", "replace_peers=yes\n", "line 1: invalid replace_peers \"yes\""},
        {"other protocol version", peer + "protocol_version=2\n", "line 2: invalid protocol version \"2\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parseSettings(c.text);
        if (c.error.empty()) {
            // The text after << is evaluated only when the expectation fails, so error() is not
            // called on a good result.
            EXPECT_TRUE(parsed.ok()) << parsed.error().text();
        } else {
            // A line wrongly accepted ends the whole test here, since there is no error to
            // compare; the remaining rows are then not run.
            ASSERT_FALSE(parsed.ok());
            EXPECT_EQ(parsed.error().text(), c.error);
        }
    }
}

TEST(WireguardStatus, GetAnswerLinesWithCountersForTheStatistics) {
    using namespace std::chrono_literals;
    DeviceStatus status;
    status.privateKey = *keyFromHex(kHexA);
    status.listenPort = 51820;
    PeerStatus peer;
    peer.publicKey = *keyFromHex(kHexB);
    peer.endpoint = "[2001:db8::1]:443";
    // The sum is in nanoseconds, and the explicit cast is needed where the clock's own unit is
    // coarser. The expected nsec=5 needs a clock that counts nanoseconds, as the one in libstdc++
    // does.
    peer.lastHandshake = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(1700000000s + 5ns));
    peer.txBytes = 148;
    // The largest 64-bit value, 2^64 - 1, shows that counters are printed unsigned and in full.
    peer.rxBytes = 18446744073709551615u;
    // The middle range is an IPv4-mapped IPv6 address and must come back in its IPv6 form with its
    // /104, not as an IPv4 range.
    peer.allowedIPs = {*AllowedIP::parse("0.0.0.0/0"), *AllowedIP::parse("::ffff:10.0.0.0/104"),
                       *AllowedIP::parse("2001:db8::/32")};
    // Has no endpoint, handshake or traffic. The endpoint line is then left out, while the
    // handshake time and counters are still printed as 0. The first peer covers the reverse for
    // the keepalive: unset there, it prints as 0.
    PeerStatus idle;
    idle.publicKey = *keyFromHex(kHexA);
    idle.persistentKeepaliveInterval = 25;
    status.peers = {peer, idle};

    const std::string zeros(64, '0');
    const std::string lines[] = {
        "private_key=" + kHexA,
        "listen_port=51820",
        "public_key=" + base::toLower(kHexB),
        "preshared_key=" + zeros,
        "protocol_version=1",
        "endpoint=[2001:db8::1]:443",
        "last_handshake_time_sec=1700000000",
        "last_handshake_time_nsec=5",
        "tx_bytes=148",
        "rx_bytes=18446744073709551615",
        "persistent_keepalive_interval=0",
        "allowed_ip=0.0.0.0/0",
        "allowed_ip=::ffff:10.0.0.0/104",
        "allowed_ip=2001:db8::/32",
        "public_key=" + kHexA,
        "preshared_key=" + zeros,
        "protocol_version=1",
        "last_handshake_time_sec=0",
        "last_handshake_time_nsec=0",
        "tx_bytes=0",
        "rx_bytes=0",
        "persistent_keepalive_interval=25",
    };
    std::string expected;
    // The last line ends in a line feed too, and no empty line follows it.
    for (const auto& line : lines) expected += line + "\n";
    EXPECT_EQ(formatStatus(status), expected);
    // A default status gives no text at all, not even listen_port=0.
    EXPECT_EQ(formatStatus({}), "");
}

}  // namespace
}  // namespace fernway::wireguard
