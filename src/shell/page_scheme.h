// Serves the page from memory at app://fernway/ so that it has an origin of its own, a secure
// context and no access to the file system.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "shell/page_assets.h"

namespace fernway::shell {

inline constexpr const char* kPageScheme = "app";
inline constexpr std::string_view kPageOrigin = "app://fernway";
inline constexpr const char* kPageUrl = "app://fernway/index.html";

// True for URIs of the page's own origin.
bool isPageUri(std::string_view uri);

// Registers the scheme on `context`; `pages` and `contentSecurityPolicy` must outlive it.
void registerPageScheme(WebKitWebContext* context, PageLookup pages, const std::string& contentSecurityPolicy);

}  // namespace fernway::shell
