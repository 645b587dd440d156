// What the reference server accepts as the first bytes of a tunnel connection.
#include "opening.h"

#include <functional>

#include <gtest/gtest.h>

#include "zaduza/packet.h"

namespace fernway::server {
namespace {

// Each parse below is handed its clock reading as an argument, so results do not depend on the
// real time. The timestamps quoted in the error texts are this value minus and plus 121:
// 1767225479 and 1767225721.
constexpr std::int64_t kNow = 1767225600;
const auto kUser = crypto::ParseUUID("27848739-7e62-4138-9fd3-098a63964b6b").value();
const auto kStranger = crypto::ParseUUID("00000000-0000-4000-8000-000000000001").value();

// Fields not set here keep the defaults of zaduza::Request; the bad magic case overwrites one of
// them before sealing.
zaduza::Request requestAt(std::int64_t timestamp) {
    zaduza::Request request;
    request.Timestamp = timestamp;
    request.Port = 8443;
    request.Address = "example.com";
    return request;
}

// The key is derived from the identifier's text, hence String(). Each call seals with a new salt,
// so a test that wants a replay must keep the returned bytes and parse them again; calling this
// twice gives two unrelated packets.
std::vector<std::uint8_t> packetFor(const crypto::UUID& user, const zaduza::Request& request) {
    return zaduza::EncryptRequest(user.String(), request).value();
}

// A second known user first, so that finding the right key is not just trying the first one.
const std::vector<crypto::UUID> kUsers = {crypto::ParseUUID("11111111-2222-4333-8444-555555555555").value(), kUser};

TEST(ServerOpening, AZAduzaPacketStandsForTheRequestItCarries) {
    ReplayCache replays;
    auto bytes = packetFor(kUser, requestAt(kNow));
    // Taken before the payload is appended: the parsed size has to stop at the packet's end, so
    // that the caller can tell where the payload begins.
    const std::size_t packetSize = bytes.size();
    bytes.insert(bytes.end(), {'G', 'E', 'T'});  // the first payload, in the same read
    auto parsed = parseOpening(bytes, kUsers, replays, kNow);
    ASSERT_TRUE(parsed.ok()) << parsed.error().text();
    ASSERT_TRUE(parsed->has_value());
    // There are two layers to unwrap. The outer result carries an error for refused bytes, and the
    // optional inside it is empty while the opening is still incomplete.
    const auto& request = **parsed;
    EXPECT_EQ(request.size, packetSize);
    // requestAt() sets no user, so the identifier can only come from the known user whose key
    // opened the packet, here the second entry of kUsers.
    EXPECT_EQ(request.header.UserID, kUser);
    EXPECT_EQ(request.header.Command, vless::kCommandTCP);
    EXPECT_EQ(request.header.Port, 8443);
    EXPECT_EQ(request.header.AddressType, vless::kAddressDomain);
    EXPECT_EQ(std::string(request.header.Address.begin(), request.header.Address.end()), "example.com");
}

TEST(ServerOpening, AVlessHeaderOfAKnownUserIsStillAccepted) {
    ReplayCache replays;
    vless::RequestHeader header;
    header.UserID = kUser;
    header.Port = 80;
    // The address type follows from the text: a dotted quad becomes an IPv4 destination, which the
    // check on AddressType below relies on.
    vless::SetDestination(header, "10.0.0.1");
    const auto bytes = vless::BuildRequestHeader(header).value();
    auto parsed = parseOpening(bytes, kUsers, replays, kNow);
    ASSERT_TRUE(parsed.ok() && parsed->has_value());
    EXPECT_EQ((*parsed)->size, bytes.size());
    EXPECT_EQ((*parsed)->header.AddressType, vless::kAddressIPv4);
    // The cache stores Z-Aduza salts, and a VLESS header has none, so accepting one must leave it
    // empty.
    EXPECT_EQ(replays.size(), 0u);
}

TEST(ServerOpening, EveryPrefixWaitsForMore) {
    ReplayCache replays;
    const auto packet = packetFor(kUser, requestAt(kNow));
    // Runs from no bytes at all to a packet lacking just the last byte of its tag. One cache
    // serves all the prefixes, so a salt stored too early by any of them would show in the size
    // check after the loop.
    for (std::size_t n = 0; n < packet.size(); ++n) {
        auto parsed = parseOpening(std::span(packet).first(n), kUsers, replays, kNow);
        ASSERT_TRUE(parsed.ok()) << n << ": " << parsed.error().text();
        EXPECT_FALSE(parsed->has_value()) << n;
    }
    EXPECT_EQ(replays.size(), 0u) << "nothing is remembered before the packet is whole";
}

TEST(ServerOpening, BadPacketsAreRefused) {
    // The stale and future cases lie one second beyond this window on either side; its exact edges
    // are accepted, as TheWindowsEdgesAreInside checks.
    const std::int64_t window = kTimestampWindow.count();
    struct Case {
        const char* name;
        std::function<std::vector<std::uint8_t>()> bytes;
        // Null leaves the wording open: the case then requires a refusal but no particular text.
        const char* error;
    };
    // A changed tag, a changed ciphertext and a foreign key share one error, because authenticated
    // decryption fails alike for all three. Offset 50 is inside the ciphertext, which starts at 32
    // + 2 + 12 = 46. INT64_MIN is there because kNow - INT64_MIN does not fit in 64 bits, so a
    // window check built on that plain signed subtraction would overflow.
    const Case cases[] = {
        {"tag changed", [] { auto p = packetFor(kUser, requestAt(kNow)); p.back() ^= 1; return p; },
         "a Z-Aduza packet that no known user's key opens"},
        {"ciphertext changed", [] { auto p = packetFor(kUser, requestAt(kNow)); p[50] ^= 1; return p; },
         "a Z-Aduza packet that no known user's key opens"},
        {"an unknown user's key", [] { return packetFor(kStranger, requestAt(kNow)); },
         "a Z-Aduza packet that no known user's key opens"},
        {"stale", [=] { return packetFor(kUser, requestAt(kNow - window - 1)); },
         "Z-Aduza timestamp 1767225479 is more than 120 s from the server's clock 1767225600"},
        {"from the future", [=] { return packetFor(kUser, requestAt(kNow + window + 1)); },
         "Z-Aduza timestamp 1767225721 is more than 120 s from the server's clock 1767225600"},
        {"timestamp at the end of its range", [] { return packetFor(kUser, requestAt(INT64_MIN)); },
         "Z-Aduza timestamp -9223372036854775808 is more than 120 s from the server's clock 1767225600"},
        {"bad magic", [] { auto r = requestAt(kNow); r.Magic = 0xDEADBEEE; return packetFor(kUser, r); },
         "bad magic deadbeee in a Z-Aduza packet"},
        {"length field below the smallest packet",
         [] {
             auto p = packetFor(kUser, requestAt(kNow));
             // With no address and no padding a header is 17 bytes; 12 of nonce and 16 of tag make
             // 45, so 44 is the largest length too small for a packet. It is masked with this
             // packet's own salt so that the parser unmasks it to 44 again.
             const auto masked = zaduza::ObfuscateLength(44, std::span(p).first<zaduza::kSaltSize>());
             // The masked length follows the 32-byte salt, high byte first.
             p[32] = static_cast<std::uint8_t>(masked >> 8);
             p[33] = static_cast<std::uint8_t>(masked);
             return p;
         },
         "neither a VLESS request of a known user nor a Z-Aduza packet"},
        {"an unknown user's VLESS header",
         [] {
             vless::RequestHeader header;
             header.UserID = kStranger;
             vless::SetDestination(header, "example.com");
             auto bytes = vless::BuildRequestHeader(header).value();
             bytes.resize(zaduza::kMaxPacketSize, 0);  // whatever its first bytes say as a length, it is all there
             return bytes;
         },
         nullptr},
    };
    for (const auto& c : cases) {
        // A new cache for each case, so that the size check at the end speaks for this packet
        // alone.
        ReplayCache replays;
        auto parsed = parseOpening(c.bytes(), kUsers, replays, kNow);
        // Both an accepted packet and a wait for more bytes count as ok(). Ruling out acceptance
        // first means that a failure of the next check can only be a wait.
        ASSERT_FALSE(parsed.ok() && parsed->has_value()) << c.name;
        ASSERT_FALSE(parsed.ok()) << c.name << ": still waiting";
        if (c.error) {
            EXPECT_EQ(parsed.error().text(), c.error) << c.name;
        }
        EXPECT_EQ(replays.size(), 0u) << c.name << ": a refused packet used up room in the cache";
    }
}

TEST(ServerOpening, TheWindowsEdgesAreInside) {
    ReplayCache replays;
    const std::int64_t window = kTimestampWindow.count();
    // The two packets have different salts, so sharing one cache does not turn the second into a
    // replay.
    for (std::int64_t at : {kNow - window, kNow + window})
        EXPECT_TRUE(parseOpening(packetFor(kUser, requestAt(at)), kUsers, replays, kNow).ok()) << at;
}

TEST(ServerOpening, APacketOpensOneConnectionOnly) {
    ReplayCache replays;
    const auto packet = packetFor(kUser, requestAt(kNow));
    ASSERT_TRUE(parseOpening(packet, kUsers, replays, kNow).ok());
    // The last reading, kNow + 120, is the final second in which the window still admits the
    // packet, so the salt has to be held up to and including it.
    for (std::int64_t later : {kNow, kNow + 60, kNow + kTimestampWindow.count()}) {
        auto again = parseOpening(packet, kUsers, replays, later);
        ASSERT_FALSE(again.ok()) << later;
        EXPECT_EQ(again.error().text(), "replayed packet") << later;
    }
    // Once its timestamp is out of the window the salt is forgotten, and the window refuses it.
    const std::int64_t past = kNow + kTimestampWindow.count() + 1;
    auto late = parseOpening(packet, kUsers, replays, past);
    ASSERT_FALSE(late.ok());
    EXPECT_NE(late.error().text().find("timestamp"), std::string::npos) << late.error().text();
    // A packet accepted then lets the cache forget the first salt, whose time is up.
    ASSERT_TRUE(parseOpening(packetFor(kUser, requestAt(past)), kUsers, replays, past).ok());
    // One salt and not two: the entry of the first packet, which ran out at kNow + 120, has made
    // way for the one just accepted.
    EXPECT_EQ(replays.size(), 1u);
    // A clock set back puts the first packet inside the window again; the cache still knows better.
    auto rewound = parseOpening(packet, kUsers, replays, kNow);
    // The first salt is no longer stored, so looking it up would find nothing. The refusal has to
    // rest on age instead: the packet's time ended at kNow + 120, and the cache has already been
    // used at kNow + 121.
    ASSERT_FALSE(rewound.ok());
    EXPECT_EQ(rewound.error().text(), "packet older than the replay window");
}

TEST(ReplayCache, AFullCacheRefusesUntilSaltsExpire) {
    ReplayCache replays(2);
    const zaduza::Salt a{1}, b{2}, c{3};
    // The arguments are the salt, the last second it must be held, and the current time.
    ASSERT_TRUE(replays.remember(a, kNow + 10, kNow).ok());
    ASSERT_TRUE(replays.remember(b, kNow + 20, kNow).ok());
    // At kNow + 10 the first salt is in its last second and still takes up a place, so the cache
    // of two is full. One second later the same call succeeds.
    auto full = replays.remember(c, kNow + 30, kNow + 10);
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error().text(), "too many recent packets to check for replays");
    EXPECT_TRUE(replays.remember(c, kNow + 30, kNow + 11).ok()) << "a's time is up";
    EXPECT_FALSE(replays.remember(b, kNow + 40, kNow + 11).ok()) << "b is still within its time";
    // These are b and c: c took the place of a, and the refused second offer of b added nothing.
    EXPECT_EQ(replays.size(), 2u);
}

TEST(ReplayCache, HoldsASaltUntilItsExpiryOnly) {
    ReplayCache replays;
    std::vector<zaduza::Salt> salts(100);
    for (std::size_t i = 0; i < salts.size(); ++i) {
        salts[i][0] = static_cast<std::uint8_t>(i);
        salts[i][31] = 0xff;  // the same last word everywhere: the hash must look at all of it
        ASSERT_TRUE(replays.remember(salts[i], kNow + static_cast<std::int64_t>(i), kNow).ok()) << i;
    }
    // The clock still reads kNow, so all hundred are held, even salt 0, which expires at that very
    // second. Offering a later expiry does not make a repeat acceptable.
    for (const auto& salt : salts) EXPECT_FALSE(replays.remember(salt, kNow + 500, kNow).ok());
    EXPECT_EQ(replays.size(), 100u);
    ASSERT_TRUE(replays.remember(zaduza::Salt{0xaa}, kNow + 200, kNow + 50).ok());
    // Salts 50 to 99 remain, which is 50, and the new one makes 51.
    EXPECT_EQ(replays.size(), 51u) << "salts 0 to 49 expired before the clock read kNow + 50";
    EXPECT_TRUE(replays.remember(salts[0], kNow + 100, kNow + 50).ok()) << "a forgotten salt with a live expiry";
}

}  // namespace
}  // namespace fernway::server
