/*
 * Checks Z-Aduza request packets from both directions: bytes sealed elsewhere must open to a known
 * request, and packets sealed here must open to what went in. A packet is a 32-byte salt, a masked
 * two-byte length, a 12-byte nonce, then the AES-GCM ciphertext and its 16-byte tag, and the tests
 * reach into it by those offsets. goldenRequest(), kGoldenHeader and kGoldenPacket are the same
 * request as fields, as encoded bytes and sealed, so a change to one needs the other two changed
 * with it. The remaining tests damage or overfill these and expect an error.
 */
#include "zaduza/packet.h"

#include <algorithm>
#include <functional>
#include <numeric>
#include <string>

#include <gtest/gtest.h>

namespace fernway::zaduza {
namespace {

constexpr const char* kUser = "27848739-7e62-4138-9fd3-098a63964b6b";

// Takes two digits per byte. The i + 1 bound leaves out an odd last digit, so "01a" gives the
// single byte 0x01.
std::vector<std::uint8_t> fromHex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// Sealed by an independent implementation (Python's hashlib and cryptography's AESGCM) for
// kUser, salt 20..3f, nonce a0..ab: example.com:443 at 2026-01-01T00:00:00Z.
const auto kGoldenPacket = fromHex(
    "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f72e3a0a1a2a3a4a5a6a7a8a9aaab06972a774250"
    "368fced92cff4bb9bf0a1a40f2bc773ce58701f49ed1f481f9dfcf0ade9b73ac0276ca59d96c");
// Numbers are stored high byte first: after the magic, 0x6955b900 is the timestamp 1767225600,
// 0x01bb is port 443 and 0x0b the 11 bytes of the address. The closing zero is the padding length.
const auto kGoldenHeader = fromHex("deadbeef000000006955b9000101bb0b6578616d706c652e636f6d00");

Request goldenRequest() {
    Request request;
    request.Timestamp = 1767225600;
    request.Port = 443;
    request.Address = "example.com";
    return request;
}

TEST(ZAduzaPacket, GoldenPacketOpensWithTheKeyFromTheIdentifierTextAndItsSalt) {
    // 90 is 34 bytes of salt and length plus 56 sealed bytes, and those are 12 of nonce, 28 of
    // header and 16 of tag.
    ASSERT_EQ(kGoldenPacket.size(), 90u);
    EXPECT_EQ(SealedLength(std::span(kGoldenPacket).first<kPrefixSize>()), 56u);
    auto opened = DecryptRequest(kUser, kGoldenPacket);
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    EXPECT_EQ(*opened, goldenRequest());
    // A freshly sealed packet differs every time and cannot be compared with fixed bytes, so the
    // encoder is pinned here, on the header before sealing.
    EXPECT_EQ(EncodeRequestHeader(goldenRequest()).value(), kGoldenHeader);
}

TEST(ZAduzaPacket, KeyAndMaskComeFromTheIdentifierTextAndTheSalt) {
    const auto salt = std::span(kGoldenPacket).first<kSaltSize>();
    const Key key = DeriveKey(kUser, salt);
    EXPECT_EQ(std::vector(key.begin(), key.end()),
              fromHex("237ef9f7d024522536fd5db5481f7a82f0c14d97392a7cd39cd6ad8b08dc2978"));
    // These are the two bytes that follow the salt in kGoldenPacket.
    EXPECT_EQ(ObfuscateLength(56, salt), 0x72e3);
    EXPECT_NE(DeriveKey("27848739-7E62-4138-9FD3-098A63964B6B", salt), key) << "the canonical text is lower case";
}

TEST(ZAduzaPacket, EachPacketIsNewThroughoutAndOpensToTheHeader) {
    const auto request = goldenRequest();
    const auto first = EncryptRequest(kUser, request).value();
    const auto second = EncryptRequest(kUser, request).value();
    ASSERT_EQ(first.size(), 90u);
    ASSERT_EQ(second.size(), 90u);
    // Salt, nonce and ciphertext are all new; equal bytes anywhere but by chance would be a fault.
    EXPECT_LT(std::inner_product(first.begin(), first.end(), second.begin(), 0, std::plus<>(), std::equal_to<>()), 8);

    for (const auto& packet : {first, second}) {
        const std::span bytes(packet);
        const Key key = DeriveKey(kUser, bytes.first<kSaltSize>());
        // Opened by hand, since DecryptRequest returns only the decoded fields and the checks
        // below need the raw header bytes.
        auto header = openAesGcm(key, bytes.subspan<kPrefixSize, kNonceSize>(), bytes.subspan(kPrefixSize + kNonceSize));
        ASSERT_TRUE(header.ok()) << header.error().text();
        EXPECT_EQ(std::vector(header->begin(), header->begin() + 4), (std::vector<std::uint8_t>{0xde, 0xad, 0xbe, 0xef}));
        EXPECT_EQ(header->back(), 0) << "no padding";
        EXPECT_EQ(header->size(), 28u);
        // The length field leaves out the salt and itself: 90 - 34 = 56.
        EXPECT_EQ(SealedLength(bytes.first<kPrefixSize>()), packet.size() - kPrefixSize);
        EXPECT_EQ(DecryptRequest(kUser, packet).value(), request);
    }
}

TEST(ZAduzaPacket, LengthMaskingIsItsOwnInverse) {
    const Salt salt{1, 2, 3};
    // 0 and 65535 are the ends of the 16-bit range. 555 is the longest sealed part: 12 of nonce,
    // 17 fixed header bytes, 255 each of address and padding, and 16 of tag.
    for (std::uint16_t length : {0, 56, 555, 65535})
        EXPECT_EQ(ObfuscateLength(ObfuscateLength(length, salt), salt), length);
    EXPECT_NE(ObfuscateLength(56, salt), 56) << "SHA-256 of this salt does not begin with two zero bytes";
}

TEST(ZAduzaPacket, OversizedFieldsFailBeforeAnythingIsSealed) {
    struct Case {
        std::size_t addressSize, paddingSize;
        const char* error;
    };
    // Each of the two lengths travels in one byte, where 256 would wrap to 0. The second case
    // keeps its address short so that only the padding can be at fault.
    const Case cases[] = {
        {256, 0, "failed to encode header: address too long: 256"},
        {1, 256, "failed to encode header: padding too long: 256"},
    };
    for (const auto& c : cases) {
        Request request = goldenRequest();
        request.Address.assign(c.addressSize, 'a');
        request.Padding.assign(c.paddingSize, 0);
        auto packet = EncryptRequest(kUser, request);
        ASSERT_FALSE(packet.ok()) << c.error;
        EXPECT_EQ(packet.error().text(), c.error);
    }
    Request longest = goldenRequest();
    longest.Address.assign(255, 'a');
    longest.Padding.assign(255, 7);
    const auto packet = EncryptRequest(kUser, longest).value();
    // The longest sealed part, 555 bytes, and the 34 before it make 589.
    EXPECT_EQ(packet.size(), kMaxPacketSize);
    EXPECT_EQ(DecryptRequest(kUser, packet).value(), longest);
}

TEST(ZAduzaPacket, DamagedPacketsDoNotOpen) {
    struct Case {
        const char* name;
        std::string user;
        std::function<void(std::vector<std::uint8_t>&)> damage;
    };
    // A changed salt alters both the derived key and the length mask. Truncating or appending
    // leaves the length field as it was sealed, so it no longer agrees with the bytes present. The
    // last case keeps 20 bytes after the prefix, fewer than the 28 that nonce and tag take.
    const Case cases[] = {
        {"another user", "27848739-7e62-4138-9fd3-098a63964b6c", [](auto&) {}},
        {"the identifier's upper-case text", "27848739-7E62-4138-9FD3-098A63964B6B", [](auto&) {}},
        {"salt changed", kUser, [](auto& p) { p[0] ^= 1; }},
        {"nonce changed", kUser, [](auto& p) { p[kPrefixSize] ^= 1; }},
        {"ciphertext changed", kUser, [](auto& p) { p[kPrefixSize + kNonceSize] ^= 0x80; }},
        {"tag changed", kUser, [](auto& p) { p.back() ^= 1; }},
        {"truncated", kUser, [](auto& p) { p.pop_back(); }},
        {"a byte appended", kUser, [](auto& p) { p.push_back(0); }},
        {"shorter than a nonce and tag", kUser, [](auto& p) { p.resize(kPrefixSize + 20); }},
    };
    for (const auto& c : cases) {
        auto packet = kGoldenPacket;
        c.damage(packet);
        EXPECT_FALSE(DecryptRequest(c.user, packet).ok()) << c.name;
    }
}

TEST(ZAduzaRequestHeader, MalformedHeadersAreRefused) {
    // A header has to be used up exactly, with neither a missing nor a leftover byte. In the last
    // case the final byte announces one byte of padding that is not there.
    const std::vector<std::vector<std::uint8_t>> cases = {
        {},
        std::vector<std::uint8_t>(kGoldenHeader.begin(), kGoldenHeader.end() - 1),  // no padding length
        [] { auto h = kGoldenHeader; h.push_back(0); return h; }(),               // a byte too many
        [] { auto h = kGoldenHeader; h.back() = 1; return h; }(),                 // padding longer than the rest
    };
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_FALSE(DecodeRequestHeader(cases[i]).ok()) << "case " << i;
}

}  // namespace
}  // namespace fernway::zaduza
