// Routes over rtnetlink, each request on a socket of its own so that it lands in the network
// namespace of the thread that makes it. Our routes carry the "static" protocol mark, and removal
// asks for that mark too, so a route someone else added by other means is never taken away.
#include "platform/route_table.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/ip.h"

namespace fernway::platform {

std::string describeRoute(const IPv4Route& route) {
    std::string text = fmt::format("{}.{}.{}.{}/{}", route.destination[0], route.destination[1], route.destination[2],
                                   route.destination[3], route.prefixLength);
    if (route.gateway) {
        const auto& g = *route.gateway;
        text += fmt::format(" via {}.{}.{}.{}", g[0], g[1], g[2], g[3]);
    }
    return text + " dev " + route.interfaceName;
}

std::string describeRoute(const IPv6Block& block) {
    return fmt::format("unreachable {}/{}", base::formatIP(block.destination), block.prefixLength);
}

namespace {

// Takes the number as an argument because it may be errno or one the kernel sent inside an answer.
// The code travels with the text, so callers can still compare it.
base::Error systemError(std::string_view what, int number) {
    const std::error_code code(number, std::system_category());
    return base::Error(fmt::format("{}: {}", what, code.message()), code);
}

// One request being built: the header, the route message and its attributes.
class Request {
public:
    // Starts as 28 zero bytes, 16 for the nlmsghdr and 12 for the rtmsg. The length field stays
    // zero until finish(), since attributes still make the message grow.
    Request(std::uint16_t type, std::uint16_t flags) : bytes(NLMSG_SPACE(sizeof(rtmsg)), 0) {
        auto* header = reinterpret_cast<nlmsghdr*>(bytes.data());
        header->nlmsg_type = type;
        header->nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
        header->nlmsg_seq = 1;
    }
    // The reference points into the vector, so it dangles once attribute() makes that grow. Set
    // the message's fields first, or call route() again.
    rtmsg& route() { return *reinterpret_cast<rtmsg*>(NLMSG_DATA(bytes.data())); }
    // Appends one attribute on an aligned offset. A 4-byte address added to the bare 28-byte
    // message starts at 28 with a length of 8 (4 of header, 4 of data) and brings the total to 36.
    // The recorded length leaves out any padding, while the buffer includes it.
    void attribute(std::uint16_t type, const void* data, std::size_t size) {
        const std::size_t at = NLMSG_ALIGN(bytes.size());
        bytes.resize(at + RTA_SPACE(size), 0);
        auto* attr = reinterpret_cast<rtattr*>(bytes.data() + at);
        attr->rta_type = type;
        attr->rta_len = static_cast<std::uint16_t>(RTA_LENGTH(size));
        std::memcpy(RTA_DATA(attr), data, size);
    }
    // Call it last: it writes the total size into the header. The result is the request's own
    // buffer, so the request must outlive the exchange.
    std::vector<std::uint8_t>& finish() {
        reinterpret_cast<nlmsghdr*>(bytes.data())->nlmsg_len = static_cast<std::uint32_t>(bytes.size());
        return bytes;
    }

private:
    std::vector<std::uint8_t> bytes;
};

// Owns one rtnetlink descriptor and closes it on destruction. Copying is off because two owners
// would close the same number twice.
class Socket {
public:
    // A failed open is not reported here but by exchange(), which reads errno then; nothing that
    // may change errno belongs between the two.
    Socket() : fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Sends the request and hands each answer message to `onMessage` until the kernel's
    // acknowledgement or error; returns the errno the kernel reported (0 for success).
    template <typename OnMessage>
    base::Result<int> exchange(std::vector<std::uint8_t>& request, OnMessage onMessage) {
        if (fd < 0) return systemError("failed to open rtnetlink socket", errno);
        // The port id stays zero, which is the kernel's own address.
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
            return systemError("failed to send rtnetlink request", errno);
        std::vector<std::uint8_t> answer(16384);
        for (;;) {
            const ssize_t n = ::recv(fd, answer.data(), answer.size(), 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                return systemError("failed to read rtnetlink answer", errno);
            }
            auto length = static_cast<unsigned int>(n);
            // One datagram can carry several messages; NLMSG_NEXT also takes the size of each from
            // `length`, which ends the loop.
            for (auto* header = reinterpret_cast<nlmsghdr*>(answer.data()); NLMSG_OK(header, length);
                 header = NLMSG_NEXT(header, length)) {
                // An acknowledgement is an NLMSG_ERROR too, with error 0. Failures come as
                // negative errno values, so -17 is returned as 17 (EEXIST).
                if (header->nlmsg_type == NLMSG_ERROR) {
                    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
                        return base::Error("truncated rtnetlink error");
                    return -reinterpret_cast<const nlmsgerr*>(NLMSG_DATA(header))->error;
                }
                if (header->nlmsg_type == NLMSG_DONE) return 0;
                onMessage(*header);
                // A lone answer has no NLMSG_DONE after it. A lookup sent without NLM_F_ACK ends
                // here; another recv would block for good.
                if (!(header->nlmsg_flags & NLM_F_MULTI)) return 0;
            }
        }
    }

private:
    int fd;
};

// A route of ours in the main table: the "static" mark, the destination and its prefix.
template <std::size_t N>
Request routeRequest(std::uint16_t type, std::uint16_t flags, const std::array<std::uint8_t, N>& destination,
                     int prefixLength, unsigned char routeType, unsigned char scope) {
    Request request(type, flags);
    rtmsg& message = request.route();
    message.rtm_family = N == 4 ? AF_INET : AF_INET6;
    message.rtm_dst_len = static_cast<unsigned char>(prefixLength);
    message.rtm_table = RT_TABLE_MAIN;
    message.rtm_protocol = RTPROT_STATIC;
    message.rtm_scope = scope;
    message.rtm_type = routeType;
    // A zero-length prefix is the default route, which is expressed by having no destination
    // attribute at all.
    if (prefixLength > 0) request.attribute(RTA_DST, destination.data(), destination.size());
    return request;
}

// Adds to the common part what only a unicast route has: the next hop, if there is one, and the
// outgoing interface, which the kernel wants as an index and not as a name.
Request routeRequest(std::uint16_t type, std::uint16_t flags, const IPv4Route& route, unsigned interfaceIndex,
                     unsigned char scope) {
    Request request = routeRequest(type, flags, route.destination, route.prefixLength, RTN_UNICAST, scope);
    if (route.gateway) request.attribute(RTA_GATEWAY, route.gateway->data(), route.gateway->size());
    request.attribute(RTA_OIF, &interfaceIndex, sizeof interfaceIndex);
    return request;
}

// Sends an add or remove; a remove of what is not there counts as done.
base::Status change(Request& request, const std::string& what, bool removing) {
    Socket socket;
    // The callers set NLM_F_ACK, without which the kernel says nothing on success and exchange()
    // would go on waiting. Only the final status matters, so the callback does nothing.
    auto result = socket.exchange(request.finish(), [](const nlmsghdr&) {});
    if (!result) return base::wrapf(result.error(), "{}", what);
    // ESRCH is the kernel's word for "no such route", forgiven on removal only. An add that meets
    // an existing route gets EEXIST and fails.
    if (*result != 0 && !(removing && *result == ESRCH)) return systemError(what, *result);
    return {};
}

// Holds no state: each method builds a request and sends it on a fresh socket, so the kernel's
// table is the only record of what was added.
class NetlinkRouteTable final : public RouteTable {
public:
    base::Result<IPv4Route> RouteTo(const IPv4Address& address) override {
        Request request(RTM_GETROUTE, 0);
        request.route().rtm_family = AF_INET;
        request.route().rtm_dst_len = 32;
        request.attribute(RTA_DST, address.data(), address.size());
        IPv4Route found{address, 32, std::nullopt, {}};
        unsigned interfaceIndex = 0;
        Socket socket;
        auto result = socket.exchange(request.finish(), [&](const nlmsghdr& header) {
            if (header.nlmsg_type != RTM_NEWROUTE) return;
            const auto* message = reinterpret_cast<const rtmsg*>(NLMSG_DATA(&header));
            int length = static_cast<int>(RTM_PAYLOAD(&header));
            for (const rtattr* attr = RTM_RTA(message); RTA_OK(attr, length); attr = RTA_NEXT(attr, length)) {
                // Sizes are checked before the copy, and other attributes are skipped. An on-link
                // destination has no gateway attribute, so `gateway` stays empty.
                if (attr->rta_type == RTA_GATEWAY && RTA_PAYLOAD(attr) == 4) {
                    found.gateway.emplace();
                    std::memcpy(found.gateway->data(), RTA_DATA(attr), 4);
                } else if (attr->rta_type == RTA_OIF && RTA_PAYLOAD(attr) == sizeof interfaceIndex) {
                    std::memcpy(&interfaceIndex, RTA_DATA(attr), sizeof interfaceIndex);
                }
            }
        });
        const std::string what = fmt::format("failed to look up the route to {}.{}.{}.{}", address[0], address[1],
                                             address[2], address[3]);
        if (!result) return base::wrapf(result.error(), "{}", what);
        if (*result != 0) return systemError(what, *result);
        char name[IF_NAMESIZE] = {};
        // Index 0 means that the answer named no interface; the name lookup can also fail when the
        // interface disappears after the answer.
        if (interfaceIndex == 0 || !if_indextoname(interfaceIndex, name)) return base::errorf("{}: no interface", what);
        found.interfaceName = name;
        return found;
    }

    base::Status Add(const IPv4Route& route) override {
        const std::string what = "failed to add route " + describeRoute(route);
        const unsigned index = if_nametoindex(route.interfaceName.c_str());
        if (index == 0) return systemError(what, errno);
        // NLM_F_EXCL makes an existing route an error instead of replacing it, so a successful Add
        // means the route is new. With a gateway the destination lies beyond the link, hence the
        // universe scope; without one it is on the link itself.
        auto request = routeRequest(RTM_NEWROUTE, NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL, route, index,
                                    route.gateway ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK);
        return change(request, what, false);
    }

    base::Status Remove(const IPv4Route& route) override {
        const unsigned index = if_nametoindex(route.interfaceName.c_str());
        if (index == 0) return {};  // the interface went away and took its routes along
        // RT_SCOPE_NOWHERE matches a route of any scope on removal, so it need not repeat the
        // choice Add made.
        auto request = routeRequest(RTM_DELROUTE, NLM_F_ACK, route, index, RT_SCOPE_NOWHERE);
        return change(request, "failed to remove route " + describeRoute(route), true);
    }

    base::Status Add(const IPv6Block& block) override {
        // An unreachable route names no interface: traffic to the block is refused with an error
        // at once. It does not vanish along with the tunnel's interface, so it has to be removed
        // explicitly.
        auto request = routeRequest(RTM_NEWROUTE, NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL, block.destination,
                                    block.prefixLength, RTN_UNREACHABLE, RT_SCOPE_UNIVERSE);
        return change(request, "failed to add route " + describeRoute(block), false);
    }

    base::Status Remove(const IPv6Block& block) override {
        // A block that is already gone counts as removed, so this can be repeated.
        auto request = routeRequest(RTM_DELROUTE, NLM_F_ACK, block.destination, block.prefixLength, RTN_UNREACHABLE,
                                    RT_SCOPE_NOWHERE);
        return change(request, "failed to remove route " + describeRoute(block), true);
    }
};

}  // namespace

std::unique_ptr<RouteTable> systemRouteTable() { return std::make_unique<NetlinkRouteTable>(); }

}  // namespace fernway::platform
