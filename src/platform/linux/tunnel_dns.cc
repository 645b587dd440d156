/*
 * Picks the way lookups are redirected by where the resolver file links to: a link into resolved's
 * directory selects the per-link object, and everything else selects the one that works on the
 * file.
 */
#include "platform/tunnel_dns.h"

#include "platform/linux/resolv_conf_dns.h"
#include "platform/linux/resolved_link_dns.h"

namespace fernway::platform {

bool resolvedManages(const std::filesystem::path& resolvConf) {
    std::error_code notALink;
    auto target = std::filesystem::read_symlink(resolvConf, notALink);
    if (notALink) return false;
    // In /etc, the link ../run/systemd/resolve/stub-resolv.conf joins to
    // /etc/../run/systemd/resolve/stub-resolv.conf, which normalizes to
    // /run/systemd/resolve/stub-resolv.conf and passes the prefix test.
    if (target.is_relative()) target = resolvConf.parent_path() / target;
    return target.lexically_normal().string().starts_with("/run/systemd/resolve/");
}

std::unique_ptr<TunnelDns> systemTunnelDns(const std::filesystem::path& stateFile,
                                           const std::filesystem::path& resolvConf) {
    if (resolvedManages(resolvConf)) return std::make_unique<ResolvedLinkDns>();
    return std::make_unique<ResolvConfDns>(resolvConf, stateFile);
}

base::Status restoreLeftoverDns(const std::filesystem::path& stateFile, const std::filesystem::path& resolvConf) {
    return ResolvConfDns(resolvConf, stateFile).Restore();
}

}  // namespace fernway::platform
