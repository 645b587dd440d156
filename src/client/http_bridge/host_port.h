// "host:port" texts as the bridge writes and reads them: IPv6 literals go in square brackets.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace fernway::client {

// host ":" port, with the host in square brackets when it contains ":".
std::string joinHostPort(std::string_view host, std::string_view port);

// The host (brackets removed) and the port text of "host:port" or "[v6]:port".
base::Result<std::pair<std::string, std::string>> splitTargetAddress(std::string_view address);

}  // namespace fernway::client
