// The sealed session id of every preset, opened the way a server of this kind opens it, written
// here from the protocol's description with libcrypto alone (not with the client's code).
#include "reality/session_id.h"

#include <chrono>
#include <optional>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include "unit/tls/fingerprint_helpers.h"

namespace fernway::reality {
namespace {

using namespace std::chrono_literals;
using tls::Browser;
using tls::test::parseHello;
using Bytes = std::vector<uint8_t>;

// Shorter than the eight bytes the note has for it, so the tests also see the filling: ab cd 01 is
// read back as abcd010000000000.
const std::vector<uint8_t> kShortId{0xab, 0xcd, 0x01};

// A fresh X25519 pair in the role of the server. It owns the EVP_PKEY and frees it at the end of
// its scope, so a function that takes the raw pointer must neither free it nor keep it.
struct ServerKey {
    ServerKey() : key(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519")) {
        size_t size = publicKey.size();
        EVP_PKEY_get_raw_public_key(key, publicKey.data(), &size);
    }
    ~ServerKey() { EVP_PKEY_free(key); }
    EVP_PKEY* key;
    std::array<uint8_t, 32> publicKey{};
};

// What the server reads out of the session id, or nothing when it does not open.
struct Opened {
    Bytes authKey;
    // Sixteen bytes: three of version, a zero, four of Unix time with the high byte first, then
    // the short id filled up to eight.
    Bytes note;
};

// Rebuilds the client's secret from the server's side: X25519 between the server's private key and
// the share in the hello, HKDF-SHA256 over the result, then AES-256-GCM over the session id. The
// 32-byte random serves twice, its first 20 bytes as the salt and its last 12 as the nonce. A
// failure at a step gives nullopt, so a caller cannot tell a wrong key from a malformed hello.
std::optional<Opened> openAsTheServer(EVP_PKEY* serverKey, const Bytes& hello) {
    auto parsed = parseHello(hello);
    // The id has to be full length, since it is 16 bytes of ciphertext followed by a 16-byte tag.
    if (!parsed || parsed->sessionId.size() != 32) return std::nullopt;
    const tls::test::Extension* shares = parsed->find(0x0033);
    if (!shares) return std::nullopt;
    // The X25519 entry of key_share (a hybrid entry has its own group).
    tls::test::Reader entries(shares->data);
    const Bytes list = entries.vector(2);
    tls::test::Reader r(list);
    Bytes clientShare;
    while (r.ok() && !r.done()) {
        const uint32_t group = r.number(2);
        Bytes key = r.vector(2);
        // 0x001d is x25519. The other entries are still read in full, because the next entry
        // starts where this key ends; without a match clientShare stays empty and the size check
        // refuses it.
        if (group == 0x001d) clientShare = key;
    }
    if (clientShare.size() != 32) return std::nullopt;

    EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, clientShare.data(), clientShare.size());
    EVP_PKEY_CTX* dh = EVP_PKEY_CTX_new(serverKey, nullptr);
    Bytes shared(32);
    size_t sharedSize = shared.size();
    const bool agreed = EVP_PKEY_derive_init(dh) == 1 && EVP_PKEY_derive_set_peer(dh, peer) == 1 &&
                        EVP_PKEY_derive(dh, shared.data(), &sharedSize) == 1;
    EVP_PKEY_CTX_free(dh);
    EVP_PKEY_free(peer);
    if (!agreed) return std::nullopt;

    Opened out;
    out.authKey.resize(32);
    size_t authSize = out.authKey.size();
    EVP_PKEY_CTX* hkdf = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    const bool derived = EVP_PKEY_derive_init(hkdf) == 1 && EVP_PKEY_CTX_set_hkdf_md(hkdf, EVP_sha256()) == 1 &&
                         EVP_PKEY_CTX_set1_hkdf_salt(hkdf, parsed->random.data(), 20) == 1 &&
                         EVP_PKEY_CTX_set1_hkdf_key(hkdf, shared.data(), 32) == 1 &&
                         EVP_PKEY_CTX_add1_hkdf_info(hkdf, reinterpret_cast<const unsigned char*>("REALITY"), 7) == 1 &&
                         EVP_PKEY_derive(hkdf, out.authKey.data(), &authSize) == 1;
    EVP_PKEY_CTX_free(hkdf);
    if (!derived) return std::nullopt;

    Bytes aad = hello;
    // The sealed bytes cannot cover themselves, so both sides authenticate the hello with the id
    // zeroed. It starts at 39: 4 bytes of handshake header, 2 of version, 32 of random and 1 of id
    // length.
    std::fill(aad.begin() + 39, aad.begin() + 71, 0);
    out.note.resize(16);
    int n = 0;
    EVP_CIPHER_CTX* gcm = EVP_CIPHER_CTX_new();
    // An update with a null output takes the additional data. GCM keeps the length, so 16 bytes of
    // ciphertext give 16 bytes of note, and the tag must be set before the final call, which is
    // the step that checks it.
    const bool opened = EVP_DecryptInit_ex(gcm, EVP_aes_256_gcm(), nullptr, out.authKey.data(),
                                           parsed->random.data() + 20) == 1 &&
                        EVP_DecryptUpdate(gcm, nullptr, &n, aad.data(), static_cast<int>(aad.size())) == 1 &&
                        EVP_DecryptUpdate(gcm, out.note.data(), &n, parsed->sessionId.data(), 16) == 1 &&
                        EVP_CIPHER_CTX_ctrl(gcm, EVP_CTRL_GCM_SET_TAG, 16, parsed->sessionId.data() + 16) == 1 &&
                        EVP_DecryptFinal_ex(gcm, out.note.data() + n, &n) == 1;
    EVP_CIPHER_CTX_free(gcm);
    if (!opened) return std::nullopt;
    return out;
}

class SealedPreset : public testing::TestWithParam<Browser> {};

TEST_P(SealedPreset, OpensUnderTheServersKeyWithTheShortIdAndTheTime) {
    ServerKey server;
    tls::ClientHelloBuilder builder(GetParam(), "www.example.com");
    const auto now = std::chrono::system_clock::now();
    // Sealing changes the builder's hello, so first() has to be called after it to get the sealed
    // bytes.
    auto authKey = sealSessionId(builder, server.publicKey, kShortId, now);
    ASSERT_TRUE(authKey.ok()) << authKey.error().text();
    auto hello = builder.first();
    ASSERT_TRUE(hello.ok());

    auto opened = openAsTheServer(server.key, *hello);
    ASSERT_TRUE(opened);
    EXPECT_EQ(tls::test::toHex(opened->authKey), tls::test::toHex(authKey->view())) << "both sides hold one auth key";
    const Bytes& note = opened->note;
    EXPECT_EQ(note[0], FERNWAY_VERSION_MAJOR);
    EXPECT_EQ(note[1], FERNWAY_VERSION_MINOR);
    EXPECT_EQ(note[2], FERNWAY_VERSION_PATCH);
    EXPECT_EQ(note[3], 0);
    // Each shifted byte is widened first; as an int, a first byte of 0x80 or more shifted by 24
    // would come out negative.
    const int64_t sent = int64_t{note[4]} << 24 | int64_t{note[5]} << 16 | int64_t{note[6]} << 8 | note[7];
    const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    EXPECT_LE(std::abs(sent - seconds), 1);
    EXPECT_EQ(tls::test::toHex(std::span(note).subspan(8)), "abcd010000000000");

    // Another server's key opens nothing.
    ServerKey other;
    EXPECT_FALSE(openAsTheServer(other.key, *hello));
    // Nor does the hello once any other byte of it changes: the whole message is authenticated.
    Bytes bent = *hello;
    // The last byte lies outside the zeroed range 39 to 70, so the change reaches the additional
    // data and the tag no longer fits.
    bent.back() ^= 0x01;
    EXPECT_FALSE(openAsTheServer(server.key, bent));
}

TEST_P(SealedPreset, OnlyTheSessionIdChanges) {
    ServerKey server;
    tls::ClientHelloBuilder builder(GetParam(), "www.example.com");
    const Bytes drawn = builder.first().value();
    ASSERT_TRUE(sealSessionId(builder, server.publicKey, kShortId, std::chrono::system_clock::now()).ok());
    const Bytes sealed = builder.first().value();
    ASSERT_EQ(sealed.size(), drawn.size());
    Bytes sealedWithoutId = sealed, drawnWithoutId = drawn;
    std::fill(sealedWithoutId.begin() + 39, sealedWithoutId.begin() + 71, 0);
    std::fill(drawnWithoutId.begin() + 39, drawnWithoutId.begin() + 71, 0);
    EXPECT_EQ(tls::test::toHex(sealedWithoutId), tls::test::toHex(drawnWithoutId));
    EXPECT_NE(tls::test::toHex(sealed), tls::test::toHex(drawn));
    EXPECT_EQ(builder.offer().sessionId, Bytes(sealed.begin() + 39, sealed.begin() + 71))
        << "the offer says what was sent";

    // A second hello after a HelloRetryRequest repeats the sealed id.
    auto second = builder.retry(0x0018, {});
    // 0x0018 is secp384r1. TLS 1.3 lets the second hello change its key share but not its session
    // id.
    ASSERT_TRUE(second.ok()) << second.error().text();
    EXPECT_EQ(Bytes(second->begin() + 39, second->begin() + 71), builder.offer().sessionId);
}

INSTANTIATE_TEST_SUITE_P(Presets, SealedPreset,
                         testing::Values(Browser::chrome120, Browser::firefox120, Browser::safari16, Browser::ios14,
                                         Browser::edge85, Browser::chromeLatest),
                         [](const auto& info) {
                             const auto name = tls::nameOf(info.param);
                             std::string label = std::string(name.client) + std::string(name.version);
                             // Test names may hold letters, digits and underscores, so the dot of
                             // a version is taken out: 16.0 would give 160.
                             std::erase(label, '.');
                             return label;
                         });

TEST(SealSessionId, LeavesTheHelloAsDrawnWhereItCannotAsk) {
    ServerKey server;
    struct Case {
        Browser browser;
        Bytes shortId;
        std::string error;
    };
    // Bytes(9, 1) with parentheses is nine bytes of value 1; braces would make two bytes.
    const Case cases[] = {
        {Browser::android11, kShortId, "the hello offers no X25519 key share (TLS 1.2 only)"},
        {Browser::chrome120, Bytes(9, 1), "the short id has 9 bytes, more than the 8 a session id carries"},
    };
    for (const auto& c : cases) {
        tls::ClientHelloBuilder builder(c.browser, "www.example.com");
        const Bytes drawn = builder.first().value();
        auto sealed = sealSessionId(builder, server.publicKey, c.shortId, std::chrono::system_clock::now());
        ASSERT_FALSE(sealed.ok());
        EXPECT_EQ(sealed.error().text(), c.error);
        // A refused call must leave the builder giving the same hello, byte for byte.
        EXPECT_EQ(builder.first().value(), drawn);
    }
    // A public key that is a low-order point would make the secret public.
    tls::ClientHelloBuilder builder(Browser::chrome120, "www.example.com");
    const std::array<uint8_t, 32> zero{};
    auto lowOrder = sealSessionId(builder, zero, kShortId, std::chrono::system_clock::now());
    ASSERT_FALSE(lowOrder.ok());
    // rfind with position 0 can match at the start alone, so this checks the prefix and leaves the
    // rest of the message free.
    EXPECT_EQ(lowOrder.error().text().rfind("the configured public key: ", 0), 0u) << lowOrder.error().text();
}

TEST(RequestProof, SaysWhyAHelloCouldNotAsk) {
    tls::ClientHelloBuilder builder(Browser::android11, "www.example.com");
    ServerKey server;
    auto request = requestProof(builder, server.publicKey, kShortId, std::chrono::system_clock::now());
    EXPECT_FALSE(request.authKey);
    EXPECT_EQ(request.unavailable, "the hello offers no X25519 key share (TLS 1.2 only)");

    tls::ClientHelloBuilder chrome(Browser::chrome120, "www.example.com");
    auto noKey = requestProof(chrome, {}, kShortId, std::chrono::system_clock::now());
    EXPECT_FALSE(noKey.authKey);
    EXPECT_EQ(noKey.unavailable, "no 32-byte public key is configured");
    // The same builder is used after the refusal, so a refused request must not spoil a later one.
    auto asked = requestProof(chrome, server.publicKey, kShortId, std::chrono::system_clock::now());
    EXPECT_TRUE(asked.authKey);
    EXPECT_TRUE(openAsTheServer(server.key, chrome.first().value()));
}

}  // namespace
}  // namespace fernway::reality
