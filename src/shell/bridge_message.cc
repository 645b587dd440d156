/*
 * Both decoders go through parseBounded, which checks size, then nesting, then syntax, so the JSON
 * library never sees text that is too long or too deep. The window bridge's decoder then picks the
 * operation and its arguments out of an object, while the loopback bridge's accepts a bare array.
 * A bad message comes back as an error result. jsonText goes the other way, from a value to text.
 */
#include "shell/bridge_message.h"

namespace fernway::shell {
namespace {

using nlohmann::json;

// Nesting depth of JSON text, counted without parsing; brackets inside strings do not count.
bool nestsDeeperThan(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // With a limit of 2, "[[]]" reaches depth 2 and passes, while "[[[" returns true at
            // its third bracket without reading the rest.
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A stray closing bracket at depth 0 is ignored, since the unsigned count would wrap;
            // the parser rejects such text later.
            --depth;
        }
    }
    return false;
}

base::Result<json> parseBounded(std::string_view text) {
    if (text.size() > kMaxBridgeMessage) return base::errorf("message too large: {} bytes", text.size());
    if (nestsDeeperThan(text, kMaxJsonDepth)) return base::errorf("message nested deeper than {} levels", kMaxJsonDepth);
    // With exceptions off, a syntax error gives a discarded value, which the next check turns into
    // an error.
    json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return base::errorf("message is not valid JSON");
    return value;
}

}  // namespace

base::Result<CallRequest> decodeBridgeMessage(std::string_view text) {
    auto parsed = parseBounded(text);
    if (!parsed) return base::wrapf(parsed.error(), "invalid bridge call");
    const json& message = *parsed;
    if (!message.is_object()) return base::errorf("invalid bridge call: not an object");
    const auto op = message.find("op");
    if (op == message.end() || !op->is_string()) return base::errorf("invalid bridge call: op is not a string");
    const auto args = message.find("args");
    // Missing args means no arguments. An explicit null is refused below, so args is an array in
    // every CallRequest returned.
    if (args == message.end()) return CallRequest{op->get<std::string>(), json::array()};
    if (!args->is_array()) return base::errorf("invalid bridge call: args is not an array");
    return CallRequest{op->get<std::string>(), *args};
}

base::Result<json> decodeCallArgs(std::string_view body) {
    // Empty text is not valid JSON, so this case must be settled before the parser sees it.
    if (body.empty()) return json::array();
    auto parsed = parseBounded(body);
    if (!parsed) return base::wrapf(parsed.error(), "invalid call arguments");
    if (!parsed->is_array()) return base::errorf("invalid call arguments: not a JSON array");
    return std::move(*parsed);
}

std::string jsonText(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace fernway::shell
