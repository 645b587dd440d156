// Where a session's connection-log entries go: the application's callback, replaceable while
// connections run, and called from many tasks at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace fernway::client {

// Receives connection-log entries: type ("request", "info", "error" or "traffic"), message,
// destination ("host:port" or empty) and, for "traffic", the bytes moved up and down.
// Called from many tasks at once.
using LogCallback = std::function<void(std::string_view type, std::string_view message, std::string_view destAddr,
                                       std::int64_t bytesUp, std::int64_t bytesDown)>;

class ConnectionLogSink {
public:
    void set(LogCallback callback) {
        current.store(callback ? std::make_shared<const LogCallback>(std::move(callback)) : nullptr);
    }
    void operator()(std::string_view type, std::string_view message, std::string_view destAddr = {},
                    std::int64_t up = 0, std::int64_t down = 0) const {
        if (auto callback = current.load()) (*callback)(type, message, destAddr, up, down);
    }

private:
    std::atomic<std::shared_ptr<const LogCallback>> current;
};

}  // namespace fernway::client
