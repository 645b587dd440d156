// The page's operations for payload compression: the switch, method, level and statistics of the
// tunnel client's compressor, under the rule of service_operation.h.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace fernway::app {

class App;

bool GetCompressionStatus(App& app);
base::Status SetCompressionEnabled(App& app, bool enabled);
// The statistics, or an empty object without a session. Besides the totals, "server_support"
// ("unknown", "supported", "not_supported") and "bytes_sent_uncompressed" tell whether the
// session's server can take compressed data at all: without it nothing is compressed.
nlohmann::json GetCompressionSettings(App& app);
// `level`: a whole number from 1 to 9.
base::Status SetCompressionLevel(App& app, nlohmann::json level);
base::Status SetCompressionMethod(App& app, std::string method);

}  // namespace fernway::app
