// The bytes of each preset's first ClientHello against the reference's facts.
#include "tls/client_hello.h"

#include <algorithm>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "fingerprint_helpers.h"
#include "fingerprint_reference.h"

namespace fernway::tls {
namespace {

using namespace test;

struct Built {
    std::vector<uint8_t> bytes;
    ParsedHello hello;
};

Built build(ClientHelloBuilder& builder) {
    auto bytes = builder.first();
    EXPECT_TRUE(bytes.ok()) << bytes.error().text();
    if (!bytes.ok()) return {};
    auto parsed = parseHello(*bytes);
    EXPECT_TRUE(parsed.has_value()) << "malformed hello " << toHex(*bytes);
    return {*bytes, parsed.value_or(ParsedHello{})};
}

std::string sniData(std::string_view name) {
    return fmt::format("{:04x}00{:04x}{}", name.size() + 3, name.size(), toHex({reinterpret_cast<const uint8_t*>(name.data()), name.size()}));
}

// A name of exactly n bytes.
std::string nameOfLength(size_t n) {
    std::string name = "a.example";
    while (name.size() < n) name.insert(0, "x");
    return name.substr(name.size() - n);
}

size_t echPayloadLength(const ParsedHello& h) {
    const Extension* ech = h.find(0xfe0d);
    return ech == nullptr ? 0 : ech->data.size() - 42;
}

// The reference's padding rule, applied to an unpadded length.
size_t paddedLength(size_t unpadded, bool pads) {
    if (!pads || unpadded < 256 || unpadded > 511) return unpadded;
    return unpadded <= 507 ? 512 : unpadded + 5;
}

class PresetHello : public testing::TestWithParam<PresetFacts> {};

TEST_P(PresetHello, HeaderCiphersAndExtensionOrder) {
    const PresetFacts& f = GetParam();
    ClientHelloBuilder builder(f.browser, "example.com", SeededRandom(7));
    auto [bytes, h] = build(builder);
    ASSERT_FALSE(h.extensions.empty());
    EXPECT_EQ(bytes[0], 0x01);
    EXPECT_EQ(h.bodyLength + 4, bytes.size());
    EXPECT_EQ(h.legacyVersion, 0x0303);
    EXPECT_EQ(h.random, toVector(builder.offer().random));
    EXPECT_EQ(h.sessionId.size(), 32u);
    EXPECT_EQ(h.sessionId, builder.offer().sessionId);
    EXPECT_EQ(h.compression, std::vector<uint8_t>{0});

    ASSERT_EQ(h.ciphers.size(), f.ciphers.size());
    for (size_t i = 0; i < f.ciphers.size(); ++i) {
        EXPECT_TRUE(f.ciphers[i] == G ? isGrease(h.ciphers[i]) : h.ciphers[i] == f.ciphers[i]) << "cipher " << i;
    }

    auto types = h.types();
    if (!types.empty() && types.back() == 0x0015) types.pop_back();
    ASSERT_EQ(types.size(), f.extensions.size());
    auto sameType = [](uint16_t actual, uint16_t expected) { return expected == G ? isGrease(actual) : actual == expected; };
    if (f.shuffles) {
        // GREASE stays first and last; the ones between are a permutation of the base order.
        EXPECT_TRUE(isGrease(types.front()) && isGrease(types.back()));
        std::vector<uint16_t> middle(types.begin() + 1, types.end() - 1), expected(f.extensions.begin() + 1, f.extensions.end() - 1);
        std::sort(middle.begin(), middle.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(middle, expected);
    } else {
        for (size_t i = 0; i < types.size(); ++i) EXPECT_TRUE(sameType(types[i], f.extensions[i])) << "position " << i << ": " << types[i];
    }
}

TEST_P(PresetHello, ExtensionContents) {
    const PresetFacts& f = GetParam();
    for (uint64_t seed : {1, 2, 3}) {
        ClientHelloBuilder builder(f.browser, "example.com", SeededRandom(seed));
        auto [bytes, h] = build(builder);
        ASSERT_FALSE(h.extensions.empty());
        auto groups = list16Of(h, 0x000a, 2);
        auto versions = list16Of(h, 0x002b, 1);
        auto shareHex = [&](uint16_t g) { return builder.keyShare(g) ? toHex(builder.keyShare(g)->publicKey()) : ""; };
        const std::string groupGrease = fmt::format("{:04x}", groups.empty() ? 0 : groups[0]);
        const std::string versionGrease = fmt::format("{:04x}", versions.empty() ? 0 : versions[0]);
        for (const auto& [type, pattern] : f.contents) {
            if (type == G) continue;
            const Extension* e = h.find(type);
            ASSERT_NE(e, nullptr) << "missing extension " << type;
            std::string expected = fmt::format(fmt::runtime(pattern), fmt::arg("g", groupGrease), fmt::arg("v", versionGrease),
                                               fmt::arg("x", shareHex(group::x25519)), fmt::arg("p", shareHex(group::secp256r1)),
                                               fmt::arg("h", shareHex(group::x25519MlKem768)));
            EXPECT_EQ(toHex(e->data), toHex(hex(expected))) << "extension " << type;
        }
        EXPECT_EQ(toHex(h.find(0x0000)->data), sniData("example.com"));
        if (f.extensions.front() == G) {
            EXPECT_TRUE(h.extensions.front().data.empty());
            const Extension& last = h.extensions[h.extensions.size() - (h.extensions.back().type == 0x0015 ? 2 : 1)];
            EXPECT_TRUE(isGrease(last.type));
            EXPECT_EQ(last.data, std::vector<uint8_t>{0});
        }
    }
}

TEST_P(PresetHello, GreaseSlots) {
    const PresetFacts& f = GetParam();
    const bool greased = f.ciphers.front() == G;
    for (uint64_t seed = 1; seed <= 50; ++seed) {
        ClientHelloBuilder builder(f.browser, "example.com", SeededRandom(seed));
        auto [bytes, h] = build(builder);
        auto groups = list16Of(h, 0x000a, 2);
        auto types = h.types();
        size_t greaseCiphers = std::count_if(h.ciphers.begin(), h.ciphers.end(), isGrease);
        size_t greaseTypes = std::count_if(types.begin(), types.end(), isGrease);
        EXPECT_EQ(greaseCiphers, greased ? 1u : 0u);
        EXPECT_EQ(greaseTypes, greased ? 2u : 0u);
        EXPECT_EQ(std::count_if(groups.begin(), groups.end(), isGrease), greased ? 1 : 0);
        if (!greased) continue;
        EXPECT_TRUE(isGrease(h.ciphers[0]));
        EXPECT_TRUE(isGrease(groups[0]));
        EXPECT_TRUE(isGrease(list16Of(h, 0x002b, 1).at(0)));
        const Extension* share = h.find(0x0033);
        ASSERT_NE(share, nullptr);
        EXPECT_EQ(share->data[2] << 8 | share->data[3], groups[0]) << "key_share GREASE equals supported_groups GREASE";
        EXPECT_NE(types.front(), *std::find_if(types.begin() + 1, types.end(), isGrease));
    }
}

TEST_P(PresetHello, EchGrease) {
    const PresetFacts& f = GetParam();
    std::set<size_t> payloads;
    std::set<uint16_t> aeads;
    for (uint64_t seed = 1; seed <= 64; ++seed) {
        ClientHelloBuilder builder(f.browser, "example.com", SeededRandom(seed));
        auto [bytes, h] = build(builder);
        const Extension* ech = h.find(0xfe0d);
        if (f.echPayloadLengths.empty()) {
            EXPECT_EQ(ech, nullptr);
            return;
        }
        ASSERT_NE(ech, nullptr);
        ASSERT_GE(ech->data.size(), 42u);
        Reader r(ech->data);
        EXPECT_EQ(r.number(1), 0u);       // outer
        EXPECT_EQ(r.number(2), 0x0001u);  // HKDF-SHA256
        aeads.insert(static_cast<uint16_t>(r.number(2)));
        r.number(1);  // config_id: any byte
        auto enc = r.vector(2);
        ASSERT_EQ(enc.size(), 32u);
        EXPECT_EQ(enc[31] & 0x80, 0) << "an X25519 public key never sets the top bit";
        auto payload = r.vector(2);
        EXPECT_TRUE(r.ok() && r.done());
        payloads.insert(payload.size());
    }
    EXPECT_EQ(payloads, std::set<size_t>(f.echPayloadLengths.begin(), f.echPayloadLengths.end()));
    EXPECT_EQ(aeads, std::set<uint16_t>(f.echAeads.begin(), f.echAeads.end()));
}

TEST_P(PresetHello, PaddingForServerNameLengths) {
    const PresetFacts& f = GetParam();
    for (size_t n : {1, 11, 24, 25, 28, 29, 60, 180, 200, 201, 204, 205, 206, 209, 210, 219, 220, 223, 224, 253}) {
        ClientHelloBuilder builder(f.browser, nameOfLength(n), SeededRandom(n));
        auto [bytes, h] = build(builder);
        ASSERT_FALSE(h.extensions.empty());
        const size_t unpadded = f.unpaddedBase + n + echPayloadLength(h);
        const size_t expected = paddedLength(unpadded, f.pads);
        EXPECT_EQ(bytes.size(), expected) << "SNI length " << n;
        const Extension* padding = h.find(0x0015);
        if (expected == unpadded) {
            EXPECT_EQ(padding, nullptr) << "SNI length " << n;
        } else {
            ASSERT_NE(padding, nullptr) << "SNI length " << n;
            EXPECT_EQ(h.extensions.back().type, 0x0015);
            EXPECT_EQ(padding->data, std::vector<uint8_t>(expected - unpadded - 4, 0));
        }
    }
}

TEST_P(PresetHello, Fingerprints) {
    const PresetFacts& f = GetParam();
    // Chrome's long name keeps its hello above the padding range whatever the ECH payload.
    const std::string name = f.shuffles ? nameOfLength(40) : "example.com";
    ClientHelloBuilder builder(f.browser, name, SeededRandom(11));
    auto [bytes, h] = build(builder);
    EXPECT_EQ(ja4(h), f.ja4);
    if (!f.ja3.empty()) {
        EXPECT_EQ(ja3(h), f.ja3) << ja3String(h);
    }
    if (!f.ja3n.empty()) {
        EXPECT_EQ(ja3(h, true), f.ja3n) << ja3String(h, true);
    }
}

TEST_P(PresetHello, OfferDescribesTheHello) {
    const PresetFacts& f = GetParam();
    ClientHelloBuilder builder(f.browser, "example.com.", SeededRandom(5));
    auto [bytes, h] = build(builder);
    const ClientHelloOffer& offer = builder.offer();
    EXPECT_EQ(offer.serverName, "example.com");
    EXPECT_EQ(offer.cipherSuites, withoutGrease(h.ciphers));
    EXPECT_EQ(offer.groups, withoutGrease(list16Of(h, 0x000a, 2)));
    EXPECT_EQ(offer.signatureAlgorithms, list16Of(h, 0x000d, 2));
    EXPECT_EQ(offer.versions, withoutGrease(list16Of(h, 0x002b, 1)));
    EXPECT_EQ(offer.alpn.empty(), h.find(0x0010) == nullptr);
    EXPECT_EQ(offer.applicationSettings.empty(), h.find(0x4469) == nullptr && h.find(0x44cd) == nullptr);
    EXPECT_EQ(offer.applicationSettingsCode, h.find(0x4469) ? 0x4469 : h.find(0x44cd) ? 0x44cd : 0);
    EXPECT_EQ(offer.certCompression.empty(), h.find(0x001b) == nullptr);
    EXPECT_EQ(offer.recordSizeLimit != 0, h.find(0x001c) != nullptr);
    EXPECT_EQ(offer.extendedMasterSecret, h.find(0x0017) != nullptr);
    EXPECT_EQ(offer.renegotiationInfo, h.find(0xff01) != nullptr);
    EXPECT_EQ(offer.sessionTicket, h.find(0x0023) != nullptr);
    EXPECT_EQ(offer.statusRequest, h.find(0x0005) != nullptr);
    EXPECT_EQ(offer.sct, h.find(0x0012) != nullptr);
    EXPECT_EQ(builder.keyShare(group::x25519) != nullptr, h.find(0x0033) != nullptr);
    auto again = builder.first();
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, bytes) << "a second call returns the same hello";
}

TEST_P(PresetHello, IpLiteralsSendNoServerName) {
    const PresetFacts& f = GetParam();
    for (const char* address : {"127.0.0.1", "::1", "[::1]", "fe80::1%eth0", ""}) {
        ClientHelloBuilder builder(f.browser, address, SeededRandom(3));
        auto [bytes, h] = build(builder);
        EXPECT_EQ(h.find(0x0000), nullptr) << address;
        EXPECT_EQ(builder.offer().serverName, "") << address;
        const size_t unpadded = f.unpaddedBase - 9 + echPayloadLength(h);
        EXPECT_EQ(bytes.size(), paddedLength(unpadded, f.pads)) << address;
        // JA4 turns "d" into "i" and counts one extension less (padding may come or go).
        const auto realExtensions = std::count_if(f.extensions.begin(), f.extensions.end(), [](uint16_t t) { return t != G; });
        const std::string expectedPrefix = fmt::format("{}i{}{:02}{}", f.ja4.substr(0, 3), f.ja4.substr(4, 2),
                                                       realExtensions - 1 + (h.find(0x0015) ? 1 : 0), f.ja4.substr(8, 2));
        const std::string fingerprint = ja4(h);
        EXPECT_EQ(fingerprint.substr(0, 10), expectedPrefix) << address;
        EXPECT_EQ(fingerprint.substr(10, 14), f.ja4.substr(10, 14)) << "cipher part unchanged";
    }
}

INSTANTIATE_TEST_SUITE_P(Presets, PresetHello, testing::ValuesIn(presetFacts()),
                         [](const auto& test) { return test.param.label; });

TEST(ClientHello, ChromePaddedFingerprint) {
    // With a short name, one connection in four draws the shortest ECH payload and is padded.
    for (uint64_t seed = 1; seed < 100; ++seed) {
        ClientHelloBuilder builder(Browser::chrome120, "example.com", SeededRandom(seed));
        auto [bytes, h] = build(builder);
        if (echPayloadLength(h) != 144) continue;
        ASSERT_NE(h.find(0x0015), nullptr);
        EXPECT_EQ(bytes.size(), 512u);
        EXPECT_EQ(ja4(h), "t13d1517h2_8daaf6152771_b1ff8ab2d16f");
        EXPECT_EQ(ja3(h, true), "8a9ee1d3c6f0f892b4d43cabcf554150");
        return;
    }
    FAIL() << "no connection drew the 144-byte ECH payload";
}

TEST(ClientHello, AndroidGoldenBytes) {
    // Nothing in this preset is drawn but the random and the session id, so every byte is known.
    std::array<uint8_t, 64> drawn{};
    SeededRandom(1)(drawn);
    const std::string expected = "01 0000b1 0303" + toHex(std::span(drawn).first(32)) + "20" + toHex(std::span(drawn).last(32)) +
                                 "0018 c02b c02c cca9 c02f c030 cca8 c013 c014 009c 009d 002f 0035"
                                 "01 00"
                                 "0050"
                                 "0000 0010 000e 00 000b 6578616d706c652e636f6d"
                                 "0017 0000"
                                 "ff01 0001 00"
                                 "000a 0008 0006 001d 0017 0018"
                                 "000b 0002 01 00"
                                 "0005 0005 01 0000 0000"
                                 "000d 0014 0012 0403 0804 0401 0503 0805 0501 0806 0601 0201";
    ClientHelloBuilder builder(Browser::android11, "example.com", SeededRandom(1));
    auto bytes = builder.first();
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(toHex(*bytes), toHex(hex(expected)));
    EXPECT_EQ(builder.keyShare(group::x25519), nullptr);
}

TEST(ClientHello, RefusesOverlongServerName) {
    ClientHelloBuilder builder(Browser::chrome120, std::string(256, 'a'), SeededRandom(1));
    EXPECT_FALSE(builder.first().ok());
}

TEST(ClientHello, TablesPinGreaseAndPaddingWhereTheEncoderExpectsThem) {
    // The encoder sizes padding against everything before it, so it must come last.
    for (Browser browser : {Browser::chrome120, Browser::firefox120, Browser::safari16, Browser::ios14, Browser::android11,
                            Browser::edge85, Browser::chromeLatest}) {
        const auto& list = presetOf(browser).extensions;
        std::vector<Ext> order(list.begin(), list.end());
        const bool pads = std::find(order.begin(), order.end(), Ext::padding) != order.end();
        if (pads) {
            EXPECT_EQ(order.back(), Ext::padding) << nameOf(browser).client;
            order.pop_back();
        }
        if (presetOf(browser).grease) {
            EXPECT_EQ(order.front(), Ext::grease1) << nameOf(browser).client;
            EXPECT_EQ(order.back(), Ext::grease2) << nameOf(browser).client;
        }
    }
}

TEST(ClientHello, PresetNames) {
    const std::vector<std::tuple<Browser, std::string_view, std::string_view>> names{
        {Browser::chrome120, "Chrome", "120"}, {Browser::firefox120, "Firefox", "120"}, {Browser::safari16, "Safari", "16.0"},
        {Browser::ios14, "iOS", "14"},         {Browser::android11, "Android", "11"},   {Browser::edge85, "Edge", "85"},
        {Browser::chromeLatest, "Chrome", "latest"}};
    for (const auto& [browser, client, version] : names) {
        EXPECT_EQ(nameOf(browser).client, client);
        EXPECT_EQ(nameOf(browser).version, version);
    }
}

}  // namespace
}  // namespace fernway::tls
