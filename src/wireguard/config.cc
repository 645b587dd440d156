/*
 * Turns the configuration text into a DeviceSettings value, or an error that names the failing
 * line. parseSettings cuts the text into lines and splits them into key and value, and a Parser
 * checks each pair and stores it. The Parser carries state between lines: a public_key line opens
 * a peer, and the peer keys after it apply to that newest peer, so line order matters. The first
 * error abandons the partly filled settings.
 */
#include "wireguard/config.h"

#include <charconv>

#include "base/ip.h"
#include "base/text.h"
#include "transport/host_port.h"
#include "wireguard/keys.h"

namespace fernway::wireguard {
namespace {

// Decimal digits only, at most `max`.
std::optional<std::uint32_t> number(std::string_view text, std::uint32_t max) {
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing into an unsigned type refuses a minus sign, and a value too large for 32 bits sets
    // ec. Comparing end with the end of the text refuses trailing characters, such as a carriage
    // return left by "\r\n" line ends.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value > max) return std::nullopt;
    return value;
}

std::optional<bool> flag(std::string_view text) {
    if (text == "true") return true;
    if (text == "false") return false;
    return std::nullopt;
}

// host:port, the host a name, an IPv4 literal or a bracketed IPv6 literal, the port not 0.
bool validEndpoint(std::string_view text) {
    auto split = transport::SplitHostPort(text);
    if (!split || split->host.empty()) return false;
    // Brackets promise an address literal, so "[example]:80" is refused, while without brackets
    // the host is not checked further and may be a name.
    if (text.starts_with('[') && !base::parseIP(split->host)) return false;
    const auto port = number(split->port, 65535);
    return port && *port > 0;
}

class Parser {
public:
    base::Status line(std::string_view key, std::string_view value) {
        if (key == "private_key") return setKey(settings.privateKey, value, "private key");
        if (key == "listen_port") return setNumber(settings.listenPort, value, 65535, "listen port");
        // The mark is validated but not stored in the settings.
        if (key == "fwmark") return number(value, 0xffffffff) ? base::Status() : invalid("fwmark", value);
        if (key == "replace_peers") return setFlag(settings.replacePeers, value, "replace_peers");
        if (key == "public_key") {
            auto peerKey = keyFromHex(value);
            if (!peerKey) return invalid("public key", value);
            // A repeated public key is not merged with the earlier entry: it opens another peer,
            // and the lines that follow go to that one.
            settings.peers.emplace_back().publicKey = *peerKey;
            return {};
        }
        if (key == "preshared_key" || key == "endpoint" || key == "allowed_ip" || key == "replace_allowed_ips" ||
            key == "persistent_keepalive_interval" || key == "protocol_version")
            return peerLine(key, value);
        return base::errorf("unknown key {}", base::quoted(key));
    }

    // Moves the settings out, so it is meant to be called once, after the last line.
    DeviceSettings result() { return std::move(settings); }

private:
    static base::Error invalid(std::string_view what, std::string_view value) {
        return base::errorf("invalid {} {}", what, base::quoted(value));
    }
    static base::Status setKey(std::optional<Key>& into, std::string_view value, std::string_view what) {
        auto key = keyFromHex(value);
        if (!key) return invalid(what, value);
        into = *key;
        return {};
    }
    static base::Status setNumber(std::optional<int>& into, std::string_view value, std::uint32_t max,
                                  std::string_view what) {
        auto n = number(value, max);
        if (!n) return invalid(what, value);
        // The cast cannot overflow, since the callers pass 65535 as max.
        into = static_cast<int>(*n);
        return {};
    }
    static base::Status setFlag(bool& into, std::string_view value, std::string_view what) {
        auto f = flag(value);
        if (!f) return invalid(what, value);
        into = *f;
        return {};
    }

    base::Status peerLine(std::string_view key, std::string_view value) {
        // Guards the back() call below, which is undefined on an empty vector.
        if (settings.peers.empty()) return base::errorf("{} before any public_key", key);
        PeerSettings& peer = settings.peers.back();
        if (key == "preshared_key") return setKey(peer.presharedKey, value, "preshared key");
        if (key == "persistent_keepalive_interval")
            return setNumber(peer.persistentKeepaliveInterval, value, 65535, "persistent keepalive interval");
        if (key == "replace_allowed_ips") return setFlag(peer.replaceAllowedIPs, value, "replace_allowed_ips");
        if (key == "protocol_version") return value == "1" ? base::Status() : invalid("protocol version", value);
        if (key == "endpoint") {
            if (!validEndpoint(value)) return invalid("endpoint", value);
            peer.endpoint = std::string(value);
            return {};
        }
        // line() lets six keys through and five have returned by now, so this is allowed_ip. A key
        // added to that list without a branch above would be parsed as a range. Ranges accumulate,
        // whereas a repeated endpoint or preshared_key replaces the earlier value.
        auto range = AllowedIP::parse(value);
        if (!range) return invalid("allowed ip", value);
        peer.allowedIPs.push_back(*range);
        return {};
    }

    DeviceSettings settings;
};

}  // namespace

base::Result<DeviceSettings> parseSettings(std::string_view text) {
    Parser parser;
    int number = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        // Without a final newline, end is npos and substr takes the whole rest.
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++number;
        // An empty line ends the operation.
        if (line.empty()) break;
        // The first "=" splits the line, so a value may itself contain more of them.
        const auto eq = line.find('=');
        if (eq == std::string_view::npos)
            return base::errorf("line {}: missing \"=\" in {}", number, base::quoted(line));
        const auto key = line.substr(0, eq);
        const auto value = line.substr(eq + 1);
        // Accepted on the first line alone; further down, "set" reaches the parser and fails as an
        // unknown key.
        if (number == 1 && key == "set") {
            if (value != "1") return base::errorf("line 1: invalid set {}", base::quoted(value));
            continue;
        }
        if (auto status = parser.line(key, value); !status) return base::wrapf(status.error(), "line {}", number);
    }
    return parser.result();
}

}  // namespace fernway::wireguard
