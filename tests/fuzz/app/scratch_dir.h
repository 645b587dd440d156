// A fresh directory for one fuzz input's files, removed with them when the input is done
// (libFuzzer may end the process without running exit handlers). Log lines are dropped: the
// targets call code that logs on every input.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/log.h"

namespace fernway::fuzz {

class ScratchDir {
public:
    ScratchDir() {
        static const bool quiet = [] {
            base::setLogSink([](std::string_view) {});
            return true;
        }();
        (void)quiet;
        std::string pattern = (std::filesystem::temp_directory_path() / "fernway_fuzz_app.XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        root = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return root; }

private:
    std::filesystem::path root;
};

}  // namespace fernway::fuzz
