/*
 * Parses address ranges from text and back, and tests a raw IP packet's source against a list of
 * them. Addresses are held as 16 bytes, IPv4 in mapped form, so one bitwise prefix comparison
 * serves both families. The ipv4 flag travels beside the bytes and keeps an IPv4 range apart from
 * an IPv6 range over the mapped addresses.
 */
#include "wireguard/allowed_ip.h"

#include <algorithm>
#include <charconv>

namespace fernway::wireguard {
namespace {

bool within(const AllowedIP& range, const base::IPBytes& address, bool ipv4) {
    if (range.ipv4 != ipv4) return false;
    // Both are 16 bytes; an IPv4 prefix counts from the mapped address's last four.
    const int bits = range.prefix + (ipv4 ? 96 : 0);
    // For an IPv4 /20, bits is 116: 14 whole bytes must match, then the mask 0xf0 compares the
    // upper four bits of byte 14. A full-length prefix gives 16 whole bytes and returns before
    // byte 16 would be read.
    const int whole = bits / 8;
    if (!std::equal(address.begin(), address.begin() + whole, range.address.begin())) return false;
    if (bits % 8 == 0) return true;
    const auto mask = static_cast<std::uint8_t>(0xff << (8 - bits % 8));
    return (address[static_cast<std::size_t>(whole)] & mask) == (range.address[static_cast<std::size_t>(whole)] & mask);
}

}  // namespace

std::optional<AllowedIP> AllowedIP::parse(std::string_view text) {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto address = base::parseIP(text.substr(0, slash));
    if (!address) return std::nullopt;
    AllowedIP out;
    out.address = *address;
    out.ipv4 = text.substr(0, slash).find(':') == std::string_view::npos;
    const auto prefixText = text.substr(slash + 1);
    int prefix = -1;
    const auto [end, ec] = std::from_chars(prefixText.data(), prefixText.data() + prefixText.size(), prefix);
    // from_chars accepts a minus sign and stops at the first non-digit, so "-1" and "8/9" are
    // refused here.
    if (prefixText.empty() || ec != std::errc() || end != prefixText.data() + prefixText.size() || prefix < 0 ||
        prefix > (out.ipv4 ? 32 : 128))
        return std::nullopt;
    out.prefix = prefix;
    return out;
}

std::string AllowedIP::text() const {
    // An IPv6 range over the mapped addresses keeps its IPv6 spelling.
    const std::string host = !ipv4 && base::isIPv4Mapped(address) ? "::ffff:" + base::formatIP(address)
                                                                  : base::formatIP(address);
    return host + "/" + std::to_string(prefix);
}

bool sourceAllowed(const std::vector<AllowedIP>& ranges, ByteView packet) {
    base::IPBytes source{};
    bool ipv4 = false;
    if (!packet.empty() && packet[0] >> 4 == 4 && packet.size() >= 20) {
        source[10] = source[11] = 0xff;
        std::copy_n(packet.begin() + 12, 4, source.begin() + 12);
        ipv4 = true;
    } else if (!packet.empty() && packet[0] >> 4 == 6 && packet.size() >= 40) {
        // The IPv6 source occupies header bytes 8 to 23.
        std::copy_n(packet.begin() + 8, 16, source.begin());
    } else {
        return false;
    }
    return std::any_of(ranges.begin(), ranges.end(), [&](const AllowedIP& r) { return within(r, source, ipv4); });
}

}  // namespace fernway::wireguard
