/*
 * Checks that the request parser recovers what BuildRequestHeader writes, and tells an unfinished
 * header from a wrong one. A result has three outcomes: an error, success with no value while
 * bytes are still lacking, and success with the header and its size. A caller can therefore gather
 * bytes and parse again until one of the last two settles it.
 */
#include "vless/request_parser.h"

#include <gtest/gtest.h>

namespace fernway::vless {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ParseRequestHeader, ReadsBackWhatTheEncoderBuilds) {
    for (const char* host : {"1.2.3.4", "::1", "example.com", "::ffff:10.0.0.1"}) {
        RequestHeader header;
        header.UserID = crypto::UUID(crypto::UUID::Bytes16{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
        header.Port = 8443;
        header.Addons = {0xaa, 0xbb};
        SetDestination(header, host);
        Bytes wire = *BuildRequestHeader(header);
        const std::size_t size = wire.size();
        wire.insert(wire.end(), {'G', 'E', 'T'});  // payload right behind the header

        // Every prefix is incomplete, never an error.
        for (std::size_t cut = 0; cut < size; ++cut) {
            // The cut stops one byte short of the full header, since at `size` it would be
            // complete.
            auto partial = ParseRequestHeader(std::span(wire).first(cut));
            ASSERT_TRUE(partial.ok()) << host << " cut " << cut << ": " << partial.error().text();
            EXPECT_FALSE(partial->has_value()) << host << " cut " << cut;
        }
        auto parsed = ParseRequestHeader(wire);
        ASSERT_TRUE(parsed.ok() && parsed->has_value()) << host;
        const auto& got = (*parsed)->header;
        // The size leaves out the three payload bytes, so it marks where the payload starts.
        EXPECT_EQ((*parsed)->size, size);
        EXPECT_EQ(got.UserID, header.UserID);
        EXPECT_EQ(got.Addons, header.Addons);
        EXPECT_EQ(got.Port, 8443);
        EXPECT_EQ(got.AddressType, header.AddressType);
        EXPECT_EQ(got.Address, header.Address);
    }
}

TEST(ParseRequestHeader, RefusesWhatNoClientSends) {
    struct Case {
        Bytes wire;
        const char* error;
    };
    Bytes head(17, 0);  // version 0, zero identifier
    auto with = [&](Bytes tail) {
        Bytes out = head;
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    };
    // The wrong version is refused from a single byte, without waiting for more. The other two
    // tails hold no addons, command 1 and port 80, then an unknown type or a name of length 0.
    const Case cases[] = {
        {{0x01}, "invalid request version: 1"},
        {with({0x00, 0x01, 0x00, 0x50, 0x04}), "invalid address type: 4"},
        {with({0x00, 0x01, 0x00, 0x50, 0x02, 0x00}), "empty domain name"},
    };
    for (const auto& c : cases) {
        auto parsed = ParseRequestHeader(c.wire);
        ASSERT_FALSE(parsed.ok()) << c.error;
        EXPECT_EQ(parsed.error().text(), c.error);
    }
}

}  // namespace
}  // namespace fernway::vless
