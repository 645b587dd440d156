// The page's three files (index page, script bundle, style sheet), compiled into the program and
// served from memory by both bridges.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace fernway::shell {

struct PageFile {
    std::string_view path;  // "/index.html", "/app.js", "/app.css"
    std::string_view contentType;
    std::span<const std::uint8_t> data;
};

// The file served at `path`; "/" is the index page. Null for anything else. Defined by the
// library fernway_page_assets (the real page); tests link a page of their own under another name.
const PageFile* findPageFile(std::string_view path);

// Where a shell finds its page; tests pass a lookup over their own page.
using PageLookup = const PageFile* (*)(std::string_view path);

}  // namespace fernway::shell
