/*
 * Keeps recent connection events in a bounded deque and mirrors each to a file named after its
 * local day. add stores the entry and writes its line under one exclusive lock, while entries
 * builds the page's JSON under a shared one. The write path also does the housekeeping: it rolls
 * over a file that would pass its cap, and on the first line of a new day it clears out expired
 * files. That cleanup compares dates as text, so dayText, dayFile and dayOf must agree on one
 * format.
 */
#include "app/connection/connection_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

#include "platform/atomic_file.h"

namespace fernway::app {
namespace {

// localtime_r fills the caller's own buffer; entries may run on several threads at once under the
// shared lock, where localtime's static one would be overwritten.
std::tm localTime(base::TimePoint time) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

// tm counts years from 1900 and months from 0: tm_year 125, tm_mon 0, tm_mday 5 gives
// "2025-01-05". The zero padding is what makes the texts sort by date.
std::string dayText(const std::tm& t) {
    return fmt::format("{:04}-{:02}-{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

std::filesystem::path dayFile(const std::filesystem::path& dir, std::string_view day) {
    return dir / fmt::format("connection_{}.log", day);
}

// The day of one of our files, "connection_YYYY-MM-DD.log" or its ".1" copy; empty for any other name.
std::string_view dayOf(std::string_view name) {
    constexpr std::string_view prefix = "connection_", suffix = ".log";
    constexpr std::size_t dayLength = 10;
    if (name.ends_with(".1")) name.remove_suffix(2);
    // The exact length, 11 + 10 + 4 = 25 characters, rules out names with anything extra around
    // the date.
    if (!name.starts_with(prefix) || !name.ends_with(suffix) ||
        name.size() != prefix.size() + dayLength + suffix.size())
        return {};
    const std::string_view day = name.substr(prefix.size(), dayLength);
    // Checks the shape only, dashes at 4 and 7 and digits elsewhere; "2025-99-99" would pass. The
    // result is a view into the caller's name.
    for (std::size_t i = 0; i < day.size(); ++i)
        if (i == 4 || i == 7 ? day[i] != '-' : (day[i] < '0' || day[i] > '9')) return {};
    return day;
}

// The mode applies only when the file is created; an existing file keeps its own.
int openForAppend(const std::filesystem::path& file) {
    return ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

}  // namespace

std::filesystem::path defaultConnectionLogDir() {
    std::filesystem::path state = ".";
    // A relative XDG_STATE_HOME is ignored and the home directory is tried instead.
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && xdg[0] == '/') {
        state = xdg;
    } else if (const char* home = std::getenv("HOME"); home && home[0] != '\0') {
        state = std::filesystem::path(home) / ".local" / "state";
    }
    return state / "Fernway" / "logs";
}

ConnectionLog::ConnectionLog(std::filesystem::path directory, std::size_t capacity, Clock clock,
                             ConnectionLogLimits fileLimits)
    : logDir(std::move(directory)), maxLogs(capacity), now(std::move(clock)), limits(fileLimits) {}

void ConnectionLog::add(std::string_view type, std::string_view message, std::string_view destAddr,
                        std::int64_t bytesUp, std::int64_t bytesDown) {
    std::unique_lock lock(logsMutex);
    // The clock is read under the lock, so entries are stored in the order they were timed.
    connectionLogs.push_back(Entry{now(), std::string(type), std::string(message), std::string(destAddr),
                                    bytesUp, bytesDown});
    while (connectionLogs.size() > maxLogs) connectionLogs.pop_front();
    writeLogToFile(connectionLogs.back());
}

nlohmann::json ConnectionLog::entries() const {
    std::shared_lock lock(logsMutex);
    nlohmann::json list = nlohmann::json::array();
    for (const Entry& entry : connectionLogs) {
        const std::tm t = localTime(entry.Timestamp);
        list.push_back({
            {"timestamp", fmt::format("{:02}:{:02}:{:02}", t.tm_hour, t.tm_min, t.tm_sec)},
            {"type", entry.Type},
            {"message", entry.Message},
            {"dest_addr", entry.DestAddr},
            {"bytes_up", entry.BytesUp},
            {"bytes_down", entry.BytesDown},
        });
    }
    return list;
}

// Best effort: the in-memory entry is what the page shows; the file is a convenience.
void ConnectionLog::writeLogToFile(const Entry& entry) {
    if (!platform::makePrivateDirectories(logDir)) return;
    const std::tm t = localTime(entry.Timestamp);
    const std::string day = dayText(t);
    std::string line = fmt::format("[{} {:02}:{:02}:{:02}] [{}] {}", day, t.tm_hour, t.tm_min, t.tm_sec, entry.Type,
                                   entry.Message);
    if (!entry.DestAddr.empty()) line += fmt::format(" (dest: {})", entry.DestAddr);
    // One non-zero count prints both: 0 up and 512 down gives "(↑ 0 / ↓ 512 bytes)".
    if (entry.BytesUp > 0 || entry.BytesDown > 0)
        line += fmt::format(" (\u2191 {} / \u2193 {} bytes)", entry.BytesUp, entry.BytesDown);
    line += '\n';

    const std::filesystem::path file = dayFile(logDir, day);
    int fd = openForAppend(file);
    if (fd < 0) return;
    struct stat info {};
    // A line that exactly fills the cap still fits. An empty file is not rolled over, so a line
    // longer than the cap is written instead of renaming empty files.
    if (::fstat(fd, &info) == 0 && info.st_size > 0 &&
        static_cast<std::uintmax_t>(info.st_size) + line.size() > limits.maxFileBytes) {
        ::close(fd);
        auto copy = file;
        copy += ".1";
        // rename replaces an earlier ".1" copy. If it fails, this line is left out of the file.
        if (std::rename(file.c_str(), copy.c_str()) != 0) return;
        // The old descriptor would have followed the renamed file, so the day's name is opened
        // afresh.
        fd = openForAppend(file);
        if (fd < 0) return;
    }
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
    // lastDay starts empty, so the first line after a start also triggers the cleanup. A failed
    // open returns earlier and leaves it for a later line.
    if (day != lastDay) {
        lastDay = day;
        removeOldDays(t);
    }
}

void ConnectionLog::removeOldDays(const std::tm& today) const {
    std::tm first = today;
    // With 7 kept days, 3 March 2025 gives day 3 - 6 = -3, which mktime turns into 25 February;
    // that day through 3 March makes seven.
    first.tm_mday -= limits.keptDays - 1;
    // Lets mktime work out daylight saving for the earlier day; today's flag could shift the time
    // by an hour and, near midnight, the date.
    first.tm_isdst = -1;
    std::mktime(&first);  // brings the day into its month
    const std::string firstKept = dayText(first);
    std::error_code failed;
    // The error_code overloads end the loop on a failure instead of throwing out of add.
    for (std::filesystem::directory_iterator it(logDir, failed), end; !failed && it != end; it.increment(failed)) {
        const std::string name = it->path().filename().string();
        const std::string_view day = dayOf(name);
        std::error_code ignored;
        // The dates are written most significant first, so they compare as text.
        if (!day.empty() && day < firstKept && it->is_regular_file(ignored))
            std::filesystem::remove(it->path(), ignored);
    }
}

}  // namespace fernway::app
