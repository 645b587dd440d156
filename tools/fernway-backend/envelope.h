// The answer shapes every endpoint shares: {"success": true, ...} or
// {"success": false, "message": "..."}, and the request-body fields they read.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api.h"
#include "base/error.h"
#include "base/json.h"

namespace fernway::backend {

ApiResponse failure(int status, std::string_view message);
// `fields` follow "success": true in their order.
ApiResponse success(const base::OrderedJson& fields);

// The request body as a JSON object, or a 400 answer's message.
base::Result<nlohmann::json> parseObject(std::string_view body);
// A member that is a text no longer than `maxLength`; otherwise empty.
std::string textField(const nlohmann::json& object, const char* key, std::size_t maxLength = 1024);

// "2006-01-02T15:04:05Z": seconds, UTC.
std::string rfc3339(std::chrono::system_clock::time_point when);

}  // namespace fernway::backend
