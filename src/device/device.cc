/*
 * Gathers what tells one Linux machine from another and hashes part of it into an identifier.
 * GetDeviceInfo and GetDeviceID both look up the network address afresh and treat a failure as an
 * empty string. GetDeviceID combines it with the system UUID and gives up when both are empty.
 */
#include "device/device.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <unistd.h>

#include <array>
#include <memory>

#include <openssl/sha.h>

#include "base/file.h"
#include "base/text.h"

namespace fernway::device {
namespace {

std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

bool isVirtualInterfaceName(std::string_view name) {
    const std::string lower = base::toLower(name);
    // A match anywhere in the name counts, so "mytun0" is skipped as well as "tun0".
    for (const char* virtualKind : {"docker", "veth", "tun", "tap"})
        if (lower.find(virtualKind) != std::string::npos) return true;
    return false;
}

std::string getSystemUUID() {
    for (const char* source : {"/sys/class/dmi/id/product_uuid", "/etc/machine-id"}) {
        if (auto text = base::readFile(source); text) {
            auto value = trimmed(*text);
            // A file that reads as blank counts as missing, and the next one is tried.
            if (!value.empty()) return value;
        }
    }
    return {};
}

base::Result<std::string> getMACAddress() {
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0) {
        const std::error_code code(errno, std::system_category());
        return base::Error(code.message(), code);
    }
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> list(raw, freeifaddrs);
    for (const ifaddrs* i = raw; i; i = i->ifa_next) {
        // An interface can appear once per address, and its AF_PACKET entry is the one with the
        // hardware address; ifa_addr may be null.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_PACKET) continue;
        if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        if (isVirtualInterfaceName(i->ifa_name)) continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
        if (link->sll_halen == 0) continue;
        std::string mac;
        for (int b = 0; b < link->sll_halen; ++b) {
            if (b) mac += ':';
            base::appendHex(mac, link->sll_addr[b]);
        }
        return mac;
    }
    return base::errorf("no MAC found");
}

std::map<std::string, std::string> GetDeviceInfo() {
    std::array<char, 256> host{};
    // One byte is held back so that the name stays terminated even when it is cut short.
    const bool named = gethostname(host.data(), host.size() - 1) == 0;
    auto mac = getMACAddress();
    return {{"platform", kPlatform},
            {"arch", kArch},
            {"mac", mac ? *mac : std::string()},
            {"hostname", named ? std::string(host.data()) : std::string()}};
}

base::Result<std::string> GetDeviceID() {
    const std::string uuid = getSystemUUID();
    auto mac = getMACAddress();
    const std::string macText = mac ? *mac : std::string();
    if (uuid.empty() && macText.empty()) return base::errorf("failed to generate device ID: no identifiers found");
    // Both separators stay when a part is empty, so a lone UUID X gives "X||linux-amd64" and a
    // lone MAC address X gives "|X|linux-amd64". Changing this layout changes every machine's
    // identifier.
    const std::string material = uuid + "|" + macText + "|" + kPlatform + "-" + kArch;
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(material.data()), material.size(), digest.data());
    std::string id;
    // Half of the 32-byte digest makes the 32 hex digits.
    for (int b = 0; b < 16; ++b) base::appendHex(id, digest[b]);
    return id;
}

}  // namespace fernway::device
