/*
 * Splits a URL into the parts needed for dialing and for the request line, refusing what does not
 * fit. parseUrl settles the scheme and its port, cuts off the fragment, gives the text up to the
 * first '/' or '?' to parseAuthority, and checks the remainder as the target. parseAuthority in
 * turn leaves the host to parseHost and replaces the port only when the URL names one.
 */
#include "backend_client/url.h"

#include "base/ip.h"
#include "base/text.h"
#include "transport/host_port.h"

namespace fernway::backend_client {
namespace {

constexpr std::size_t kMaxHostLength = 253;

bool isHostNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// Spaces and control bytes would break the request line; they must come percent-encoded.
bool isTargetChar(char c) {
    // Compared as unsigned, because bytes above 0x7f may be negative as char; they pass unchanged.
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte != 0x7f;
}

std::string bracketed(const std::string& host) {
    // A colon is enough to recognise IPv6, since parseHost lets one through only in a bracketed
    // literal.
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// A bracketed host must be an IPv6 literal; any other is a host name (IPv4 literals included).
base::Status parseHost(std::string_view host, bool bracketed, Url& url) {
    if (bracketed) {
        const auto ip = base::parseIP(host);
        if (!ip || host.find(':') == std::string_view::npos)
            return base::errorf("invalid IPv6 address {}", base::quoted(host));
        url.host = std::string(host);
        return {};
    }
    if (host.empty()) return base::errorf("missing host");
    if (host.size() > kMaxHostLength) return base::errorf("host name too long");
    for (char c : host)
        if (!isHostNameChar(c)) return base::errorf("invalid character {} in host name", base::quoted(std::string_view(&c, 1)));
    url.host = std::string(host);
    return {};
}

base::Status parseAuthority(std::string_view authority, Url& url) {
    // Looked for before the split, so that the error names the real cause and not an invalid host
    // character.
    if (authority.find('@') != std::string_view::npos) return base::errorf("user information in URLs is not supported");
    const bool bracketed = authority.starts_with('[');
    auto split = transport::SplitAuthority(authority);
    if (!split) {
        if (bracketed && authority.find(']') == std::string_view::npos) return base::errorf("missing ']' in host");
        // What does not split holds a character no host name may have; the check names it.
        if (auto status = parseHost(authority, false, url); !status) return status;
        return split.error();
    }
    if (auto status = parseHost(split->host, bracketed, url); !status) return status;
    // Without a port, the scheme's port and defaultPort = true stay as they were.
    if (split->port.empty()) return {};
    auto port = transport::ParsePort(split->port);
    if (!port || *port == 0) return base::errorf("invalid port {}", base::quoted(split->port));
    url.port = *port;
    url.defaultPort = false;
    return {};
}

}  // namespace

std::string Url::hostHeader() const { return defaultPort ? bracketed(host) : transport::JoinHostPort(host, port); }

std::string Url::hostPort() const { return transport::JoinHostPort(host, port); }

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
    // Must be set before parseAuthority, which may overwrite it.
    url.port = url.tls ? 443 : 80;

    std::string_view rest = text.substr(schemeEnd + 3);
    if (const auto fragment = rest.find('#'); fragment != std::string_view::npos) rest = rest.substr(0, fragment);
    // With neither character present this is npos, and substr below takes all of `rest` as the
    // authority.
    const auto pathStart = rest.find_first_of("/?");
    if (auto status = parseAuthority(rest.substr(0, pathStart), url); !status) return status.error();

    const std::string_view target = pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
    for (char c : target)
        if (!isTargetChar(c)) return base::errorf("invalid character {} in URL path", base::quoted(std::string_view(&c, 1)));
    url.target = target.empty() || target.front() == '?' ? "/" + std::string(target) : std::string(target);
    return url;
}

}  // namespace fernway::backend_client
