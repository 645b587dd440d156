// Collects the process log lines written while it lives, without their time stamps.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"

namespace fernway::client {

class LogCapture {
public:
    LogCapture() {
        previous_ = base::setLogSink([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            // "YYYY/MM/DD HH:MM:SS " is 20 characters.
            lines_.emplace_back(line.size() > 20 ? line.substr(20) : line);
        });
    }
    ~LogCapture() { base::setLogSink(std::move(previous_)); }

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    base::LogSink previous_;
};

}  // namespace fernway::client
