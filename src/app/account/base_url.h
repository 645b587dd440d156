// The back end's base URL as the login and the refresh use it.
#pragma once

#include <string>
#include <string_view>

namespace fernway::app {

// Trailing slashes removed; "http://" put in front unless the text begins with "http".
inline std::string normalizeBaseURL(std::string_view url) {
    while (url.ends_with('/')) url.remove_suffix(1);
    std::string out(url);
    if (!out.starts_with("http")) out = "http://" + out;
    return out;
}

}  // namespace fernway::app
