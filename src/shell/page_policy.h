// The Content-Security-Policy sent with the page: its own files only, and requests only to
// itself, the back end and loopback. A script injected into the page (a hostile server name in
// the server list, say) can then neither load code from elsewhere nor send data away.
#pragma once

#include <string>
#include <string_view>

namespace fernway::shell {

// `backendUrl` is the back end's base URL ("http://host:port/..."); only its origin is used.
std::string pageContentSecurityPolicy(std::string_view backendUrl);

// "scheme://host[:port]" of an absolute URL; empty when it is not one.
std::string urlOrigin(std::string_view url);

}  // namespace fernway::shell
