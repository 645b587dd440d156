// Known answers for the handshake and the first transport messages. The expected bytes come from
// an independent implementation (reference_handshake.py: Python's hashlib and cryptography) fed the
// same fixed static and ephemeral keys, timestamp and indices.
#include <chrono>

#include <gtest/gtest.h>

#include "peers.h"
#include "wireguard/aead.h"
#include "wireguard/environment.h"
#include "wireguard/handshake.h"
#include "wireguard/hash.h"

namespace fernway::wireguard {
namespace {

using testing::filled;
using testing::fromHex;
using testing::toHex;

constexpr char kInitiation[] =
    "01000000040302017b0d47d93427f8311160781c7c733fd89f88970aef490d8aa0ee19a4cb8a1b1481e498317da959fba466695725"
    "16a5e6c021bfa620bb6c56ca0082e1feae14988c2c64d024c617734a263f76a008df04d0f94bad8ee75ec8e1c26955d72d5dc0a3c8"
    "7d5e6db7cf66723bf09dcbc0595bbe37451384922dda1f53280200000000000000000000000000000000";
constexpr char kResponse[] =
    "020000000807060504030201ff2ee45601ec1b67310c7790404585ae697331eee1c1f8cf2419731c1fff3e6b198e29bc3985289f66"
    "41bb77a0f6d7d545dfb28eeb0f1f71c2909318f67a745d00000000000000000000000000000000";
constexpr char kKeepalive[] = "04000000080706050000000000000000f1bce9fd9651b3f6b50c00179cbd1e01";
constexpr char kData[] =
    "040000000807060501000000000000008d1cd7b6b3b14856579c13ab4ed0ffa0e2eae65918ca49388cb3bce881b3781169c8d2f7c9"
    "48c2aceb6c9b7f0ac92810";

constexpr char kCookieReply[] =
    "0300000004030201080706050807060508070605080706050807060508070605d137ea71c4ccb9d38c7eaeaadd413f71d6bce2a188da73"
    "24ebec7364b8eea32f";
// The initiation again, now with mac2 under the cookie.
constexpr char kInitiationWithMac2[] =
    "01000000040302017b0d47d93427f8311160781c7c733fd89f88970aef490d8aa0ee19a4cb8a1b1481e498317da959fba466695725"
    "16a5e6c021bfa620bb6c56ca0082e1feae14988c2c64d024c617734a263f76a008df04d0f94bad8ee75ec8e1c26955d72d5dc0a3c8"
    "7d5e6db7cf66723bf09dcbc0595bbe37451384922dda1f532802e3f8a5eda9c966277585b024f9a6a141";

// Ephemeral key, timestamp (TAI64N of 1700000000 s) and index fixed; random bytes give the index.
Environment fixedEnvironment(std::uint8_t ephemeral, std::uint32_t index) {
    return Environment{
        [] { return Timestamp{0x40, 0, 0, 0, 0x65, 0x53, 0xf1, 0x0a, 0, 0, 0, 0}; },
        [ephemeral] { return filled(ephemeral); },
        [index](std::span<std::uint8_t> out) {
            for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(index >> (8 * (i % 4)));
        },
    };
}

TEST(HandshakeConstruction, StartsFromTheHashesOfTheProtocolNameAndIdentifier) {
    // BLAKE2s of "Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s", then of that and the identifier.
    EXPECT_EQ(toHex(handshakeStart().chainingKey), "60e26daef327efc02ec335e2a025d2d016eb4206f87277f52d38d1988b78cd36");
    EXPECT_EQ(toHex(handshakeStart().hash), "2211b361081ac566691243db458ad5322d9c6c662293e8b70ee19c65ba079ef3");
}

TEST(HandshakePrimitives, MatchPublishedVectors) {
    const std::string abc = "abc";
    const ByteView abcBytes(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size());
    // BLAKE2s-256("abc") from the BLAKE2 paper's appendix.
    EXPECT_EQ(toHex(hash({abcBytes})), "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982");
    // X25519 from RFC 7748 section 6.1.
    Key alice{};
    const auto alicePrivate = fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    std::copy(alicePrivate.begin(), alicePrivate.end(), alice.begin());
    EXPECT_EQ(toHex(publicKey(alice)), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    // A low-order peer key (all zeros) gives no shared secret.
    EXPECT_FALSE(dh(alice, Key{}).has_value());
}

TEST(HandshakePrimitives, TimestampAndKeyDerivation) {
    using namespace std::chrono_literals;
    const auto moment = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(1700000000s + 123456789ns));
    EXPECT_EQ(toHex(tai64n(moment)), "400000006553f10a075bcd15");

    const std::string input = "input";
    const auto keys = kdf<3>(filled(0x01), ByteView(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
    EXPECT_EQ(toHex(keys[0]), "17cdf2d7371de9035d081b63b5d0993c1ce87d38abb21913f3bc825920f88124");
    EXPECT_EQ(toHex(keys[1]), "437f52b1d367f50760b57edc19f21fba061fe48eedb600857a555bb169e767be");
    EXPECT_EQ(toHex(keys[2]), "74c97525c9c2f75b71987b2c664078b3d3d361d21bf460a9de63ac1b9072d624");
}

TEST(HandshakeKnownAnswer, InitiationResponseAndTransportBytes) {
    testing::Pair peers({}, fixedEnvironment(0x33, 0x01020304), fixedEnvironment(0x44, 0x05060708));
    const Instant t0{};

    peers.a.connect(t0);
    auto initiation = peers.a.takeDatagrams();
    ASSERT_EQ(initiation.size(), 1u);
    EXPECT_EQ(initiation[0].size(), kInitiationSize);
    EXPECT_EQ(toHex(initiation[0]), kInitiation);

    peers.b.receive(initiation[0], testing::kSourceA, t0);
    auto response = peers.b.takeDatagrams();
    ASSERT_EQ(response.size(), 1u);
    EXPECT_EQ(response[0].size(), kResponseSize);
    EXPECT_EQ(toHex(response[0]), kResponse);

    // The initiator confirms the keys at once with a keepalive, then carries the packet.
    peers.a.receive(response[0], testing::kSourceB, t0);
    const Bytes packet = fromHex("4500001c000000004011000000000000000000000000000000000000");
    peers.a.send(packet, t0);
    auto transport = peers.a.takeDatagrams();
    ASSERT_EQ(transport.size(), 2u);
    EXPECT_EQ(toHex(transport[0]), kKeepalive);
    EXPECT_EQ(toHex(transport[1]), kData);

    for (auto& d : transport) peers.b.receive(d, testing::kSourceA, t0);
    auto delivered = peers.b.takePackets();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], packet);  // the padding to 32 bytes is gone
}

TEST(HandshakeKnownAnswer, CookieReplyAndMac2UnderLoad) {
    testing::Pair peers({}, fixedEnvironment(0x33, 0x01020304), fixedEnvironment(0x44, 0x05060708));
    peers.b.setUnderLoad(true);
    const Instant t0{};

    peers.a.connect(t0);
    peers.b.receive(peers.a.takeDatagrams().at(0), testing::kSourceA, t0);
    auto reply = peers.b.takeDatagrams();
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(toHex(reply[0]), kCookieReply);

    // The retry after the rekey timeout repeats the initiation (fixed key and timestamp) with mac2.
    peers.a.receive(reply[0], testing::kSourceB, t0);
    const Instant retryAt = t0 + ProtocolTimers{}.rekeyTimeout;
    peers.a.tick(retryAt);
    auto retry = peers.a.takeDatagrams();
    ASSERT_EQ(retry.size(), 1u);
    EXPECT_EQ(toHex(retry[0]), kInitiationWithMac2);

    peers.b.receive(retry[0], testing::kSourceA, retryAt);
    auto response = peers.b.takeDatagrams();
    ASSERT_EQ(response.size(), 1u);
    EXPECT_EQ(toHex(response[0]), kResponse);
}

}  // namespace
}  // namespace fernway::wireguard
