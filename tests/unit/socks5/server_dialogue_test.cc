/*
 * Checks how a SOCKS5 server judges a client's greeting and request, and the ten bytes it answers
 * a general failure with. Whole buffers go to CheckGreeting and ParseRequest, and the tests
 * compare the host, the port or the exact error text that comes out. Name lengths sit on both
 * sides of what one read of kReadSize bytes can hold.
 */
#include "socks5/server_dialogue.h"

#include <gtest/gtest.h>

namespace fernway::socks5 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Five leading bytes, the name and a port with its high byte first make length + 7 bytes in total:
// 249 gives 256, 250 gives 257.
Bytes nameRequest(std::size_t length, std::uint16_t port = 443) {
    Bytes request = {5, 1, 0, 3, static_cast<std::uint8_t>(length)};
    request.insert(request.end(), length, 'a');
    request.push_back(static_cast<std::uint8_t>(port >> 8));
    request.push_back(static_cast<std::uint8_t>(port));
    return request;
}

TEST(Socks5Greeting, OnlyTheVersionByteCounts) {
    EXPECT_TRUE(CheckGreeting(Bytes{5, 1, 0}).ok());
    EXPECT_TRUE(CheckGreeting(Bytes{5, 1, 2}).ok()) << "user-name authentication alone still gets 5, 0";
    for (const Bytes& bad : {Bytes{}, Bytes{5}, Bytes{4, 1, 0}}) {
        auto status = CheckGreeting(bad);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().text(), "invalid SOCKS5 version");
    }
    EXPECT_EQ(Reply(kGeneralFailure), (std::array<std::uint8_t, 10>{5, 1, 0, 1, 0, 0, 0, 0, 0, 0}));
}

TEST(Socks5Request, ReadsEveryAddressForm) {
    // Fifteen zeros and the 1 form ::1, and 0x1f90 is port 8080.
    Bytes v6 = {5, 1, 0, 4};
    v6.insert(v6.end(), 15, 0);
    v6.insert(v6.end(), {1, 0x1f, 0x90});
    struct Case {
        Bytes request;
        std::string host;
        std::uint16_t port;
    };
    // The reserved third byte is ignored, as 0x7f shows, and a name keeps its upper case.
    const Case cases[] = {
        {{5, 1, 0, 1, 127, 0, 0, 1, 0x46, 0xa0}, "127.0.0.1", 18080},
        {{5, 1, 0x7f, 3, 3, 'a', '.', 'B', 0, 80}, "a.B", 80},
        {v6, "::1", 8080},
        {nameRequest(249), std::string(249, 'a'), 443},
    };
    for (const auto& c : cases) {
        auto destination = ParseRequest(c.request);
        ASSERT_TRUE(destination.ok()) << c.host << ": " << destination.error().text();
        EXPECT_EQ(destination->host, c.host);
        EXPECT_EQ(destination->port, c.port);
    }
}

TEST(Socks5Request, RefusesWithExactTexts) {
    // Cut from 257 to 256 bytes, this request lacks just the low byte of its port, which is enough
    // to refuse it.
    Bytes longName = nameRequest(250);
    longName.resize(kReadSize);  // what one 256-byte read holds of it
    struct Case {
        Bytes request;
        const char* error;
    };
    const Case cases[] = {
        {{5, 2, 0, 1, 127, 0, 0, 1, 0, 80}, "invalid SOCKS5 request"},  // BIND
        {{5, 3, 0, 1, 127, 0, 0, 1, 0, 80}, "invalid SOCKS5 request"},  // UDP ASSOCIATE
        {{4, 1, 0, 1, 127, 0, 0, 1, 0, 80}, "invalid SOCKS5 request"},
        {{5, 1, 0, 1, 127, 0}, "invalid SOCKS5 request"},
        {{5, 1, 0, 2, 127, 0, 0, 1, 0, 80}, "unsupported address type: 2"},
        {{5, 1, 0, 1, 127, 0, 0, 1, 0}, "truncated SOCKS5 request"},
        {{5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0}, "truncated SOCKS5 request"},
        {longName, "truncated SOCKS5 request"},
    };
    for (const auto& c : cases) {
        auto destination = ParseRequest(c.request);
        ASSERT_FALSE(destination.ok()) << c.error;
        EXPECT_EQ(destination.error().text(), c.error);
    }
}

}  // namespace
}  // namespace fernway::socks5
