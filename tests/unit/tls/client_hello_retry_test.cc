// The second ClientHello after a HelloRetryRequest: what it repeats, what it changes.
#include <algorithm>

#include <gtest/gtest.h>

#include "fingerprint_helpers.h"
#include "tls/client_hello.h"

namespace fernway::tls {
namespace {

using namespace test;

constexpr uint16_t kCookie = 0x002c;

struct RetryCase {
    Browser browser;
    uint16_t group;
    size_t shareSize;
    uint16_t cookieFollows;  // the extension the cookie is placed after (before any shuffle)
};

class Retry : public testing::TestWithParam<RetryCase> {};

TEST_P(Retry, RepeatsTheFirstHelloWithTheRequestedShareAndCookie) {
    const auto [browser, group, shareSize, cookieFollows] = GetParam();
    ClientHelloBuilder builder(browser, "example.com", SeededRandom(21));
    auto firstBytes = builder.first();
    ASSERT_TRUE(firstBytes.ok());
    const std::vector<uint8_t> cookie = hex("c00c1e0102030405");
    auto secondBytes = builder.retry(group, cookie);
    ASSERT_TRUE(secondBytes.ok()) << secondBytes.error().text();
    auto first = parseHello(*firstBytes), second = parseHello(*secondBytes);
    ASSERT_TRUE(first && second);

    EXPECT_EQ(second->random, first->random);
    EXPECT_EQ(second->sessionId, first->sessionId);
    EXPECT_EQ(second->ciphers, first->ciphers);
    EXPECT_EQ(second->find(0xfe0d) ? second->find(0xfe0d)->data : std::vector<uint8_t>{},
              first->find(0xfe0d) ? first->find(0xfe0d)->data : std::vector<uint8_t>{})
        << "ECH GREASE repeated byte for byte";
    EXPECT_EQ(list16Of(*second, 0x000a, 2), list16Of(*first, 0x000a, 2));
    EXPECT_EQ(list16Of(*second, 0x002b, 1), list16Of(*first, 0x002b, 1));
    EXPECT_EQ(second->find(0x0015), nullptr) << "no padding in a second hello";

    // Same order, padding gone, cookie added.
    auto firstTypes = first->types();
    firstTypes.erase(std::remove(firstTypes.begin(), firstTypes.end(), 0x0015), firstTypes.end());
    auto secondTypes = second->types();
    auto cookieAt = std::find(secondTypes.begin(), secondTypes.end(), kCookie);
    ASSERT_NE(cookieAt, secondTypes.end());
    if (!presetOf(browser).shuffleExtensions) {
        ASSERT_NE(cookieAt, secondTypes.begin());
        EXPECT_EQ(*(cookieAt - 1), cookieFollows);
    }
    secondTypes.erase(cookieAt);
    EXPECT_EQ(secondTypes, firstTypes);
    EXPECT_EQ(toHex(second->find(kCookie)->data), "0008" + toHex(cookie));

    // key_share: the requested group's share alone, and its private key is kept.
    const KeyShare* share = builder.keyShare(group);
    ASSERT_NE(share, nullptr);
    ASSERT_EQ(share->publicKey().size(), shareSize);
    EXPECT_EQ(toHex(second->find(0x0033)->data),
              fmt::format("{:04x}{:04x}{:04x}", shareSize + 4, group, shareSize) + toHex(share->publicKey()));
    EXPECT_NE(builder.keyShare(group::x25519), nullptr) << "the first share's key stays available";
}

INSTANTIATE_TEST_SUITE_P(Presets, Retry,
                         testing::Values(RetryCase{Browser::chrome120, group::secp256r1, 65, 0},
                                         RetryCase{Browser::chrome120, group::secp384r1, 97, 0},
                                         RetryCase{Browser::edge85, group::secp256r1, 65, 0x002b},
                                         RetryCase{Browser::safari16, group::secp384r1, 97, 0x002b},
                                         RetryCase{Browser::ios14, group::secp256r1, 65, 0x002b},
                                         RetryCase{Browser::ios14, group::secp521r1, 133, 0x002b},
                                         RetryCase{Browser::firefox120, group::secp384r1, 97, 0x000d},
                                         RetryCase{Browser::firefox120, group::secp521r1, 133, 0x000d},
                                         RetryCase{Browser::chromeLatest, group::secp256r1, 65, 0}));

TEST(Retry, WithoutCookieLeavesTheCookieOut) {
    ClientHelloBuilder builder(Browser::edge85, "example.com", SeededRandom(3));
    ASSERT_TRUE(builder.first().ok());
    auto second = builder.retry(group::secp256r1, {});
    ASSERT_TRUE(second.ok());
    auto parsed = parseHello(*second);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->find(kCookie), nullptr);
}

TEST(Retry, RefusesWhatNoHelloRetryRequestMayAsk) {
    struct Case {
        Browser browser;
        uint16_t group;
        const char* why;
    };
    for (const auto& [browser, group, why] : std::vector<Case>{
             {Browser::chrome120, group::x25519, "group already had a share"},
             {Browser::firefox120, group::secp256r1, "group already had a share"},
             {Browser::chrome120, group::secp521r1, "group not offered"},
             {Browser::firefox120, 0x0100, "ffdhe2048 is offered but has no implementation"},
             {Browser::chrome120, 0x0a0a, "GREASE is not a group"},
             {Browser::android11, group::secp256r1, "TLS 1.2-only hello"},
             {Browser::chromeLatest, group::x25519MlKem768, "the hybrid group already had a share"},
         }) {
        ClientHelloBuilder builder(browser, "example.com", SeededRandom(1));
        ASSERT_TRUE(builder.first().ok());
        EXPECT_FALSE(builder.retry(group, {}).ok()) << why;
    }
    ClientHelloBuilder twice(Browser::chrome120, "example.com", SeededRandom(1));
    EXPECT_FALSE(twice.retry(group::secp256r1, {}).ok()) << "retry before the first hello";
    ASSERT_TRUE(twice.first().ok());
    ASSERT_TRUE(twice.retry(group::secp256r1, {}).ok());
    EXPECT_FALSE(twice.retry(group::secp384r1, {}).ok()) << "a second HelloRetryRequest";
}

}  // namespace
}  // namespace fernway::tls
