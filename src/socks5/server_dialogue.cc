/*
 * Checks the client's two SOCKS5 messages and builds the fixed-size answer, touching no socket and
 * keeping nothing between calls. CheckGreeting looks at the first message, ParseRequest turns the
 * second into a host string and a port, and Reply encodes the outcome. A message has to arrive
 * whole in one span, because a short one is refused rather than resumed.
 */
#include "socks5/server_dialogue.h"

#include <algorithm>

#include "base/ip.h"

namespace fernway::socks5 {
namespace {

constexpr std::uint8_t kVersion = 5;
constexpr std::uint8_t kCommandConnect = 1;
constexpr std::uint8_t kAddressIPv4 = 1;
constexpr std::uint8_t kAddressName = 3;
constexpr std::uint8_t kAddressIPv6 = 4;

}  // namespace

base::Status CheckGreeting(std::span<const std::uint8_t> greeting) {
    if (greeting.size() < 2 || greeting[0] != kVersion) return base::errorf("invalid SOCKS5 version");
    return {};
}

base::Result<Destination> ParseRequest(std::span<const std::uint8_t> request) {
    // Seven bytes are the four-byte header, one address byte and the port, so request[3] and
    // request[4] below are in range.
    if (request.size() < 7 || request[0] != kVersion || request[1] != kCommandConnect)
        return base::errorf("invalid SOCKS5 request");

    Destination destination;
    std::size_t portAt = 0;
    switch (request[3]) {
        case kAddressIPv4:
            portAt = 4 + 4;
            // Leaving the switch early is not success: the same size test after it reports the
            // truncation for all three address forms.
            if (request.size() < portAt + 2) break;
            destination.host = base::formatIPv4(request.subspan<4, 4>());
            break;
        case kAddressName:
            // The length byte sits at index 4 and the name starts at 5, so an 11-byte name puts
            // the port at 16 and needs 18 bytes in all.
            portAt = 5 + request[4];
            if (request.size() < portAt + 2) break;
            destination.host.assign(request.begin() + 5, request.begin() + static_cast<std::ptrdiff_t>(portAt));
            break;
        case kAddressIPv6: {
            portAt = 4 + 16;
            if (request.size() < portAt + 2) break;
            base::IPBytes address;
            std::copy_n(request.begin() + 4, address.size(), address.begin());
            destination.host = base::formatIP(address);
            break;
        }
        default:
            return base::errorf("unsupported address type: {}", request[3]);
    }
    // A name of 250 bytes or more cannot fit with its port into one 256-byte read.
    if (request.size() < portAt + 2) return base::errorf("truncated SOCKS5 request");
    // The port comes high byte first: 0x01 0xbb gives 256 + 187 = 443.
    destination.port = static_cast<std::uint16_t>(request[portAt] << 8 | request[portAt + 1]);
    return destination;
}

std::array<std::uint8_t, 10> Reply(std::uint8_t code) { return {kVersion, code, 0, 1, 0, 0, 0, 0, 0, 0}; }

}  // namespace fernway::socks5
