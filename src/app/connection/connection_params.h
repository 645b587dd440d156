// Reading the page's connection parameters: a missing value or one of another type counts as
// empty text or false.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace fernway::app {

std::string textParam(const nlohmann::json& params, const char* key);
bool boolParam(const nlohmann::json& params, const char* key);

// A number (floating point truncated toward zero) or the default; for "vod_mtu" also the
// range 1..1500, with the log lines that say why the default was used.
long long getIntOrDefault(const nlohmann::json& params, const char* key, long long fallback);

// "h:1:2" becomes "h:2": more than one colon keeps the first and last pieces, and "[v6]:1:2"
// becomes "[v6]:2". Addresses that split into host and port, and bare IPv6 literals, stay as
// they are: their colons belong to the literal.
std::string repairDoublePort(const std::string& address);

// The first `n` characters followed by "...", or the whole text followed by "..." when shorter.
std::string abbreviated(const std::string& text, std::size_t n);

}  // namespace fernway::app
