#include "base/log.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <utility>

namespace fernway::base {
namespace {

std::mutex sinkMutex;  // guards `sink` and keeps lines whole on the standard streams
LogSink sink;

void emit(std::FILE* stream, std::string line) {
    std::lock_guard lock(sinkMutex);
    if (sink) {
        sink(line);
        return;
    }
    // One write per line: the standard error stream is unbuffered, and a busy data path logs
    // thousands of lines a second.
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

}  // namespace

std::string logTimestamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
    return text;
}

void logLine(std::string_view text) { emit(stderr, fmt::format("{} {}", logTimestamp(), text)); }

void guiLine(std::string_view text) { emit(stdout, std::string(text)); }

LogSink setLogSink(LogSink newSink) {
    std::lock_guard lock(sinkMutex);
    return std::exchange(sink, std::move(newSink));
}

}  // namespace fernway::base
