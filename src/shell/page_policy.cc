/*
 * Builds the page's policy around the origin cut out of the back end's URL. If no origin can be
 * cut out, connect-src simply lists one source less.
 */
#include "shell/page_policy.h"

#include <fmt/format.h>

namespace fernway::shell {

std::string urlOrigin(std::string_view url) {
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos || schemeEnd == 0) return {};
    const auto scheme = url.substr(0, schemeEnd);
    if (scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string_view::npos) return {};
    const auto authorityStart = schemeEnd + 3;
    const auto authorityEnd = url.find_first_of("/?#", authorityStart);
    const auto authority = url.substr(authorityStart, authorityEnd - authorityStart);
    // No user info and nothing that would end the policy's source list.
    if (authority.empty() || authority.find_first_of("@ ;,'\"\t\r\n") != std::string_view::npos) return {};
    return fmt::format("{}://{}", scheme, authority);
}

std::string pageContentSecurityPolicy(std::string_view backendUrl) {
    const std::string backend = urlOrigin(backendUrl);
    // The space after the back end is added only when there is one, so the sources stay separated.
    return fmt::format(
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
        "font-src 'self' data:; connect-src 'self' {}{}http://127.0.0.1:* http://localhost:*; "
        "object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'none'",
        backend, backend.empty() ? "" : " ");
}

}  // namespace fernway::shell
