#include "backend_client/url.h"

#include <charconv>

#include "base/ip.h"
#include "base/text.h"

namespace fernway::backend_client {
namespace {

constexpr std::size_t kMaxHostLength = 253;

bool isHostNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// Spaces and control bytes would break the request line; they must come percent-encoded.
bool isTargetChar(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte != 0x7f;
}

std::string bracketed(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

base::Status parseHost(std::string_view text, Url& url) {
    if (text.starts_with('[')) {
        if (!text.ends_with(']')) return base::errorf("missing ']' in host");
        const std::string_view literal = text.substr(1, text.size() - 2);
        const auto ip = base::parseIP(literal);
        if (!ip || literal.find(':') == std::string_view::npos)
            return base::errorf("invalid IPv6 address {}", base::quoted(literal));
        url.host = std::string(literal);
        return {};
    }
    if (text.empty()) return base::errorf("missing host");
    if (text.size() > kMaxHostLength) return base::errorf("host name too long");
    for (char c : text)
        if (!isHostNameChar(c)) return base::errorf("invalid character {} in host name", base::quoted(std::string_view(&c, 1)));
    url.host = std::string(text);
    return {};
}

base::Status parseAuthority(std::string_view authority, Url& url) {
    if (authority.find('@') != std::string_view::npos) return base::errorf("user information in URLs is not supported");
    // The port follows the last colon, unless that colon sits inside an IPv6 literal.
    const auto colon = authority.rfind(':');
    const auto bracket = authority.rfind(']');
    if (colon == std::string_view::npos || (bracket != std::string_view::npos && colon < bracket))
        return parseHost(authority, url);
    const std::string_view port = authority.substr(colon + 1);
    if (auto status = parseHost(authority.substr(0, colon), url); !status) return status;
    if (port.empty()) return {};
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
        return base::errorf("invalid port {}", base::quoted(port));
    url.port = static_cast<std::uint16_t>(value);
    url.defaultPort = false;
    return {};
}

}  // namespace

std::string Url::hostHeader() const {
    return defaultPort ? bracketed(host) : bracketed(host) + ":" + std::to_string(port);
}

std::string Url::hostPort() const { return bracketed(host) + ":" + std::to_string(port); }

base::Result<Url> parseUrl(std::string_view text) {
    if (text.size() > kMaxUrlLength) return base::errorf("URL longer than {} bytes", kMaxUrlLength);
    const auto schemeEnd = text.find("://");
    if (schemeEnd == std::string_view::npos) return base::errorf("missing protocol scheme");
    const std::string scheme = base::toLower(text.substr(0, schemeEnd));
    Url url;
    if (scheme == "https") {
        url.tls = true;
    } else if (scheme != "http") {
        return base::errorf("unsupported protocol scheme {}", base::quoted(scheme));
    }
    url.port = url.tls ? 443 : 80;

    std::string_view rest = text.substr(schemeEnd + 3);
    if (const auto fragment = rest.find('#'); fragment != std::string_view::npos) rest = rest.substr(0, fragment);
    const auto pathStart = rest.find_first_of("/?");
    if (auto status = parseAuthority(rest.substr(0, pathStart), url); !status) return status.error();

    const std::string_view target = pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
    for (char c : target)
        if (!isTargetChar(c)) return base::errorf("invalid character {} in URL path", base::quoted(std::string_view(&c, 1)));
    url.target = target.empty() || target.front() == '?' ? "/" + std::string(target) : std::string(target);
    return url;
}

}  // namespace fernway::backend_client
