/*
 * Implements the page's compression calls as free functions on the App. Each one hands
 * ServiceOperation the finder for the client's Compression service and a small function to run on
 * it: reads add a fallback answer, and changes add the text for a missing service.
 */
#include "app/compression_operations.h"

#include "app/app.h"
#include "app/service_operation.h"
#include "client/compression/compression.h"

namespace fernway::app {
namespace {

using client::Compression;
using json = nlohmann::json;

constexpr std::string_view kNoCompression = "Compression is not available";

// Returns shared ownership, so the compressor stays alive while an operation holds the pointer.
std::shared_ptr<Compression> find(client::Client& vpn) { return vpn.service<Compression>(); }

json statsJson(const Compression& compression) {
    const auto s = compression.GetStats();
    return {{"enabled", s.enabled},
            {"method", s.method},
            {"level", s.level},
            {"min_size", s.minSize},
            {"bytes_compressed", s.bytesCompressed},
            {"bytes_uncompressed", s.bytesUncompressed},
            {"compression_ratio", s.compressionRatio},
            {"space_saved", s.spaceSaved},
            {"space_saved_percent", s.spaceSavedPercent},
            {"server_support", client::serverSupportText(s.serverSupport)},
            {"bytes_sent_uncompressed", s.bytesSentUnsupported}};
}

}  // namespace

bool GetCompressionStatus(App& app) {
    return ServiceOperation::get(app, find, [](Compression& c) { return c.IsEnabled(); }, false);
}

base::Status SetCompressionEnabled(App& app, bool enabled) {
    // Enable and Disable report nothing here, so the empty status stands for success.
    return ServiceOperation::set(app, kNoCompression, find, [enabled](Compression& c) {
        enabled ? c.Enable() : c.Disable();
        return base::Status{};
    });
}

json GetCompressionSettings(App& app) {
    return ServiceOperation::get(app, find, statsJson, json::object());
}

// Anything but an integer that fits an int becomes 0: 9 stays 9, while "9" and 5000000000 turn
// into 0. SetLevel then gives the verdict.
base::Status SetCompressionLevel(App& app, json level) {
    return ServiceOperation::set(app, kNoCompression, find, [&level](Compression& c) {
        // Out of int's range is as far outside 1..9 as any other wrong number.
        const int value = level.is_number_integer() && std::in_range<int>(level.get<std::int64_t>()) ? level.get<int>() : 0;
        return c.SetLevel(value);
    });
}

base::Status SetCompressionMethod(App& app, std::string method) {
    return ServiceOperation::set(app, kNoCompression, find, [&method](Compression& c) { return c.SetMethod(method); });
}

}  // namespace fernway::app
