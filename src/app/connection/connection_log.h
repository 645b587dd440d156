// The connection log the page shows: the latest entries in memory and every entry appended to a
// daily file. Entries come from the tunnel client's tasks at any time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/time_text.h"

namespace fernway::app {

// "$XDG_STATE_HOME/Fernway/logs", with $XDG_STATE_HOME defaulting to "$HOME/.local/state" and
// to "." when there is no home either.
std::filesystem::path defaultConnectionLogDir();

// The files name every destination the user reached, so they are private (0600, in directories
// made 0700) and bounded: a day's file that would grow past its cap becomes the day's one ".1"
// copy and starts again, and the files of days before the kept ones go.
struct ConnectionLogLimits {
    std::uintmax_t maxFileBytes = 10 << 20;
    int keptDays = 7;  // today and the six before
};

class ConnectionLog {
public:
    using Clock = std::function<base::TimePoint()>;

    explicit ConnectionLog(
        std::filesystem::path directory, std::size_t capacity = 100,
        Clock clock = [] { return std::chrono::system_clock::now(); }, ConnectionLogLimits limits = {});

    // addConnectionLog: appends an entry, drops the oldest beyond the capacity, and appends the
    // line to the day's file ("connection_YYYY-MM-DD.log", local date) while still holding the
    // lock, so that the file keeps the order of memory. File failures are ignored.
    void add(std::string_view type, std::string_view message, std::string_view destAddr, std::int64_t bytesUp,
             std::int64_t bytesDown);

    // GetConnectionLogs: oldest first; "timestamp" (local HH:MM:SS), "type", "message",
    // "dest_addr", "bytes_up", "bytes_down".
    nlohmann::json entries() const;

private:
    struct Entry {
        base::TimePoint Timestamp;
        std::string Type;
        std::string Message;
        std::string DestAddr;
        std::int64_t BytesUp = 0;
        std::int64_t BytesDown = 0;
    };

    void writeLogToFile(const Entry& entry);
    // Removes the files of the days before the kept ones.
    void removeOldDays(const std::tm& today) const;

    const std::filesystem::path logDir;
    const std::size_t maxLogs;
    const Clock now;
    const ConnectionLogLimits limits;
    // Guards connectionLogs, lastDay and the order of lines in the file.
    mutable std::shared_mutex logsMutex;
    std::deque<Entry> connectionLogs;
    std::string lastDay;  // of the last line written; old days are cleared when it changes
};

}  // namespace fernway::app
