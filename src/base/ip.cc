/*
 * Converts between address text and a 16-byte form in which IPv4 sits in the last four bytes,
 * behind ten zero bytes and two 0xff bytes. Parsing writes that prefix and formatting tests for
 * it, so a mapped address prints as dotted IPv4.
 */
#include "base/ip.h"

#include <arpa/inet.h>

#include <algorithm>

#include <fmt/format.h>

namespace fernway::base {

std::optional<IPBytes> parseIP(std::string_view text) {
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string copy(text);
    IPBytes address{};
    if (inet_pton(AF_INET, copy.c_str(), address.data() + 12) == 1) {
        address[10] = address[11] = 0xff;
        return address;
    }
    if (inet_pton(AF_INET6, copy.c_str(), address.data()) == 1) return address;
    return std::nullopt;
}

bool isIPv4Mapped(const IPBytes& address) {
    return std::all_of(address.begin(), address.begin() + 10, [](auto b) { return b == 0; }) && address[10] == 0xff &&
           address[11] == 0xff;
}

std::string formatIPv4(std::span<const std::uint8_t, 4> a) { return fmt::format("{}.{}.{}.{}", a[0], a[1], a[2], a[3]); }

std::string formatIP(const IPBytes& address) {
    if (isIPv4Mapped(address)) return formatIPv4(std::span<const std::uint8_t, 4>(address.data() + 12, 4));

    std::array<unsigned, 8> groups;
    for (std::size_t i = 0; i < groups.size(); ++i) groups[i] = address[2 * i] << 8 | address[2 * i + 1];
    // The longest run of zero groups (the first of equal ones), if it is at least two long.
    std::size_t bestStart = groups.size(), bestLength = 0;
    for (std::size_t i = 0; i < groups.size();) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < groups.size() && groups[j] == 0) ++j;
        if (j - i > bestLength) bestStart = i, bestLength = j - i;
        i = j;
    }
    // A lone zero group is printed as "0": a start of 8 matches no index below.
    if (bestLength < 2) bestStart = groups.size();

    std::string text;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i == bestStart) {
            text += "::";
            // Together with the loop's ++i this skips the whole run. For 2001:db8:0:0:0:0:0:1 the
            // run starts at 2 with length 5, so i goes from 2 to 6, then 7.
            i += bestLength - 1;
            continue;
        }
        if (!text.empty() && text.back() != ':') text += ':';
        text += fmt::format("{:x}", groups[i]);
    }
    return text;
}

}  // namespace fernway::base
