// The process log: one stream on standard error, each line stamped with the local time as
// "YYYY/MM/DD HH:MM:SS " and carrying its component tag in the text ("[Vless] ...").
// "[GUI]" lines go to standard output unstamped. Lines are whole even when many tasks log at once.
// Tokens and keys never go into a log line: log their length or presence instead.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace fernway::base {

void logLine(std::string_view text);
void guiLine(std::string_view text);

template <typename... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
    logLine(fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
void guif(fmt::format_string<Args...> format, Args&&... args) {
    guiLine(fmt::format(format, std::forward<Args>(args)...));
}

// "YYYY/MM/DD HH:MM:SS" for the current local time.
std::string logTimestamp();

// Receives every line (already stamped for the process log) instead of the standard streams.
// Tests use it to see what was logged; an empty function restores the standard streams.
// Returns the previous sink.
using LogSink = std::function<void(std::string_view line)>;
LogSink setLogSink(LogSink sink);

}  // namespace fernway::base
