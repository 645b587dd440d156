// "host:port" texts, read and written one way everywhere: IPv6 literals go in square brackets.
// Pure text, so that the lower layers and the fuzz targets link it without sockets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace fernway::transport {

struct HostPort {
    std::string host;  // without brackets
    std::string port;  // as written; may be empty ("host:")
};

// Splits "host:port" or "[v6]:port". Errors read "address %s: " and then "missing port in
// address", "too many colons in address" (an IPv6 literal without brackets), "missing ']' in
// address", "unexpected '[' in address" or "unexpected ']' in address".
base::Result<HostPort> SplitHostPort(std::string_view address);

// A URL authority or a Host header's value: "host", "host:port", "[v6]" or "[v6]:port"; the port
// is empty when none is written. Errors as SplitHostPort's, less "missing port in address".
base::Result<HostPort> SplitAuthority(std::string_view authority);

// host ":" port, with the host in square brackets when it contains ":".
std::string JoinHostPort(std::string_view host, std::string_view port);
std::string JoinHostPort(std::string_view host, std::uint16_t port);

// The tools' "--listen HOST:PORT" ("[v6]:PORT" too) into host and port.
base::Status ParseListenFlag(std::string_view text, std::string& host, std::uint16_t& port);

// A decimal port 0..65535, digits only. Fails with "invalid port %q".
base::Result<std::uint16_t> ParsePort(std::string_view text);

}  // namespace fernway::transport
