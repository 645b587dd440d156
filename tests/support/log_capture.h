// Collects the process log lines written while it lives, for tests that check what was logged.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"

namespace fernway::test {

class LogCapture {
public:
    LogCapture() {
        previous = base::setLogSink([this](std::string_view line) {
            std::lock_guard lock(mutex);
            rawLines.emplace_back(line);
        });
    }
    ~LogCapture() { base::setLogSink(std::move(previous)); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The lines as written, time stamps included ("[GUI]" lines have none).
    std::vector<std::string> raw() const {
        std::lock_guard lock(mutex);
        return rawLines;
    }
    // The lines without their "YYYY/MM/DD HH:MM:SS " stamps.
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& line : rawLines) out.push_back(line.size() > kStamp && line[4] == '/' ? line.substr(kStamp) : line);
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex);
        rawLines.clear();
    }

private:
    static constexpr std::size_t kStamp = 20;
    mutable std::mutex mutex;
    std::vector<std::string> rawLines;
    base::LogSink previous;
};

}  // namespace fernway::test
