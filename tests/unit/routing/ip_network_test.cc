/*
 * Checks the parsing of CIDR text and the membership test. IPv4-mapped IPv6 forms count as IPv4 in
 * both networks and addresses, and otherwise the two families do not match each other, not even
 * under a zero-length prefix.
 */
#include "client/routing/ip_network.h"

#include <gtest/gtest.h>

namespace fernway::client {
namespace {

base::IPBytes ip(const char* text) { return base::parseIP(text).value(); }

TEST(IpNetwork, ContainsAcrossFamilies) {
    struct Case {
        const char* cidr;
        const char* address;
        bool want;
    };
    const Case cases[] = {
        {"10.0.0.0/8", "10.255.1.2", true},
        {"10.0.0.0/8", "11.0.0.0", false},
        {"172.16.0.0/12", "172.31.255.255", true},
        {"172.16.0.0/12", "172.32.0.0", false},
        {"10.1.2.3/8", "10.9.9.9", true},  // host bits are masked off
        {"0.0.0.0/0", "203.0.113.7", true},
        {"0.0.0.0/0", "2001:db8::1", false},
        {"192.168.1.1/32", "192.168.1.1", true},
        {"192.168.1.1/32", "192.168.1.2", false},
        {"10.0.0.0/8", "::ffff:10.1.2.3", true},  // IPv4-mapped is IPv4
        {"fc00::/7", "fd12:3456::1", true},
        {"fc00::/7", "fe80::1", false},
        {"fc00::/7", "10.0.0.1", false},
        {"::/0", "1.2.3.4", false},  // IPv6 networks never hold IPv4 addresses
        {"::/0", "::ffff:1.2.3.4", false},
        {"::/0", "2001:db8::1", true},
        {"2001:db8::/33", "2001:db8:7fff::1", true},
        {"2001:db8::/33", "2001:db8:8000::1", false},
        {"::ffff:10.0.0.0/104", "10.1.1.1", true},  // a mapped network is the IPv4 one
        {"::ffff:10.0.0.0/104", "11.1.1.1", false},
        {"::ffff:0:0/96", "8.8.8.8", true},
    };
    for (const Case& c : cases) {
        const auto net = IpNetwork::parse(c.cidr);
        ASSERT_TRUE(net) << c.cidr;
        EXPECT_EQ(net->contains(ip(c.address)), c.want) << c.cidr << " " << c.address;
    }
}

TEST(IpNetwork, RejectsMalformedCidr) {
    // The prefix length has to be plain digits within the family's range, up to 32 or 128, with
    // nothing before or after.
    for (const char* cidr : {"", "10.0.0.0", "10.0.0.0/", "10.0.0.0/33", "10.0.0.0/-1", "10.0.0.0/+8", "10.0.0.0/8x",
                             "10.0.0/8", "10.0.0.256/8", "010.0.0.0/8", "::/129", "fe80::1%eth0/64", "[::1]/128",
                             "example.com/8", "/8", "10.0.0.0/8/8", " 10.0.0.0/8"})
        EXPECT_FALSE(IpNetwork::parse(cidr)) << cidr;
}

}  // namespace
}  // namespace fernway::client
