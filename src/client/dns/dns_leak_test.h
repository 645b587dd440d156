// The crude DNS leak test: a resolver-echo name asked through the system's own resolver (not the
// forwarder) answers with the address of the resolver that asked on the user's behalf.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace fernway::client {

// Answers with the address of the recursive resolver that asks for it.
inline constexpr std::string_view kResolverEchoHost = "whoami.akamai.net";

// The addresses the system's resolver returns for `host`; fails with
// "failed to resolve via system: %w".
base::Result<std::vector<std::string>> lookUpThroughSystem(std::string_view host = kResolverEchoHost);

}  // namespace fernway::client
