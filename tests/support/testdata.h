// Reading fixture files that live beside the tests.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace fernway::testing {

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace fernway::testing
