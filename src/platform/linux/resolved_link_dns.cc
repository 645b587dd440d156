/*
 * Points systemd-resolved at a DNS server on one link by running resolvectl three times, and
 * undoes all of it with a single revert. Apply checks the address before it touches anything, then
 * stops at the first command that fails and rolls back through Restore. The two share only the
 * name of the link.
 */
#include "platform/linux/resolved_link_dns.h"

#include <chrono>
#include <utility>
#include <vector>

#include "base/ip.h"
#include "base/text.h"
#include "platform/command.h"

namespace fernway::platform {
namespace {

constexpr auto kResolvectlTimeout = std::chrono::seconds(10);

base::Status resolvectl(std::vector<std::string> arguments) {
    // The caller's first word moves to arguments[1], which is why the error below can name the
    // step, such as "dns".
    arguments.insert(arguments.begin(), "resolvectl");
    auto ran = runCommand(arguments, kResolvectlTimeout);
    if (!ran) return base::wrapf(ran.error(), "failed to run resolvectl");
    if (ran->exitCode != 0)
        return base::errorf("resolvectl {} failed (exit status {}): {}", arguments[1], ran->exitCode,
                            base::trimSpace(ran->err));
    return {};
}

}  // namespace

base::Status ResolvedLinkDns::Apply(const std::string& interfaceName, const std::string& server) {
    if (!base::parseIP(server)) return base::errorf("invalid DNS server address: {}", base::quoted(server));
    // Set before the first command: Restore does nothing while this is empty, so a failed second
    // step could not be undone.
    appliedTo = interfaceName;
    // "~." makes the link the route for every domain; default-route keeps other links' servers out.
    for (auto arguments : {std::vector<std::string>{"dns", interfaceName, server},
                           std::vector<std::string>{"domain", interfaceName, "~."},
                           std::vector<std::string>{"default-route", interfaceName, "yes"}}) {
        if (auto done = resolvectl(std::move(arguments)); !done) {
            (void)Restore();
            return done;
        }
    }
    return {};
}

base::Status ResolvedLinkDns::Restore() {
    if (appliedTo.empty()) return {};
    // Taking the name also empties appliedTo, so a second Restore runs nothing.
    const std::string link = std::exchange(appliedTo, {});
    return resolvectl({"revert", link});
}

}  // namespace fernway::platform
