#include "base/json.h"

namespace fernway::base {

std::string marshalJson(const OrderedJson& value, int indent) {
    const std::string plain = value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string out;
    out.reserve(plain.size());
    // These characters only occur inside strings in JSON text, so escaping them here is safe.
    for (std::size_t i = 0; i < plain.size(); ++i) {
        const char c = plain[i];
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else if (c == '&') {
            out += "\\u0026";
        } else if (c == '\xe2' && i + 2 < plain.size() && plain[i + 1] == '\x80' &&
                   (plain[i + 2] == '\xa8' || plain[i + 2] == '\xa9')) {
            out += plain[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";  // line and paragraph separators
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace fernway::base
