// Whether this machine has an IPv6 loopback to listen on; tests that need one skip without it.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fernway::test {

inline bool hasIPv6Loopback() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return bound;
}

#define FERNWAY_SKIP_WITHOUT_IPV6_LOOPBACK() \
    if (!::fernway::test::hasIPv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback (::1)"

}  // namespace fernway::test
