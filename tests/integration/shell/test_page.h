// The tests' own page (page/ beside this file), embedded as the real one is.
#pragma once

#include <string_view>

#include "shell/page_assets.h"

namespace fernway::test {

const shell::PageFile* findTestPageFile(std::string_view path);

}  // namespace fernway::test
