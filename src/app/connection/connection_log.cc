#include "app/connection/connection_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

namespace fernway::app {
namespace {

std::tm localTime(base::TimePoint time) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

// Makes the missing directories of `directory` with permissions 0755.
bool makeDirectories(const std::filesystem::path& directory) {
    std::filesystem::path partial;
    for (const auto& part : directory) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

}  // namespace

std::filesystem::path defaultConnectionLogDir() {
    std::filesystem::path state = ".";
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && xdg[0] == '/') {
        state = xdg;
    } else if (const char* home = std::getenv("HOME"); home && home[0] != '\0') {
        state = std::filesystem::path(home) / ".local" / "state";
    }
    return state / "Fernway" / "logs";
}

ConnectionLog::ConnectionLog(std::filesystem::path directory, std::size_t capacity, Clock clock)
    : logDir(std::move(directory)), maxLogs(capacity), now(std::move(clock)) {}

void ConnectionLog::add(std::string_view type, std::string_view message, std::string_view destAddr,
                        std::int64_t bytesUp, std::int64_t bytesDown) {
    std::unique_lock lock(logsMutex);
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
void ConnectionLog::writeLogToFile(const Entry& entry) const {
    if (!makeDirectories(logDir)) return;
    const std::tm t = localTime(entry.Timestamp);
    const std::string name =
        fmt::format("connection_{:04}-{:02}-{:02}.log", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    std::string line = fmt::format("[{:04}-{:02}-{:02} {:02}:{:02}:{:02}] [{}] {}", t.tm_year + 1900, t.tm_mon + 1,
                                   t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, entry.Type, entry.Message);
    if (!entry.DestAddr.empty()) line += fmt::format(" (dest: {})", entry.DestAddr);
    if (entry.BytesUp > 0 || entry.BytesDown > 0)
        line += fmt::format(" (\u2191 {} / \u2193 {} bytes)", entry.BytesUp, entry.BytesDown);
    line += '\n';

    const int fd = ::open((logDir / name).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

}  // namespace fernway::app
