/*
 * Builds JSON answers and reads request bodies without throwing on malformed input.
 */
#include "envelope.h"

#include <fmt/chrono.h>

namespace fernway::backend {

ApiResponse failure(int status, std::string_view message) {
    base::OrderedJson body{{"success", false}, {"message", message}};
    return {status, base::marshalJson(body)};
}

ApiResponse success(const base::OrderedJson& fields) {
    base::OrderedJson body{{"success", true}};
    // Assignment by key means that a field itself named "success" would replace the true set
    // above.
    for (const auto& [key, value] : fields.items()) body[key] = value;
    return {200, base::marshalJson(body)};
}

base::Result<nlohmann::json> parseObject(std::string_view body) {
    // The false turns exceptions off, so a syntax error comes back as a discarded value.
    nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_discarded()) return base::errorf("invalid JSON body");
    if (!value.is_object()) return base::errorf("JSON body must be an object");
    return value;
}

std::string textField(const nlohmann::json& object, const char* key, std::size_t maxLength) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    const auto& text = it->get_ref<const std::string&>();
    // The length counts bytes, and a longer text is dropped whole, not cut. Callers can't tell it
    // from a missing member.
    return text.size() <= maxLength ? text : std::string();
}

std::string rfc3339(std::chrono::system_clock::time_point when) {
    // Rounding down to whole seconds first keeps a fraction out of the %S field.
    return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", std::chrono::floor<std::chrono::seconds>(when));
}

}  // namespace fernway::backend
