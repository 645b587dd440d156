/*
 * Turns the configured fingerprint name into a browser preset by searching a small fixed table.
 */
#include "reality/config.h"

#include <array>
#include <string_view>
#include <utility>

namespace fernway::reality {

tls::Browser Config::ClientHelloID() const {
    static constexpr std::array<std::pair<std::string_view, tls::Browser>, 7> kPresets{{
        {"chrome", tls::Browser::chrome120},
        {"firefox", tls::Browser::firefox120},
        {"safari", tls::Browser::safari16},
        {"ios", tls::Browser::ios14},
        {"android", tls::Browser::android11},
        {"edge", tls::Browser::edge85},
        {"chrome_latest", tls::Browser::chromeLatest},
    }};
    for (const auto& [name, browser] : kPresets)
        if (Fingerprint == name) return browser;
    // The comparison is exact, so "Chrome", an empty name and an unknown one all end here, with
    // the same preset that "chrome" gives.
    return tls::Browser::chrome120;
}

}  // namespace fernway::reality
