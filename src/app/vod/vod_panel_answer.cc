/*
 * Unwraps the panel's JSON envelope: the body is parsed, the types of the known fields are
 * checked, and "success" is read last, so a malformed envelope counts as a decoding failure even
 * when it also reports a refused request.
 */
#include "app/vod/vod_panel_answer.h"

namespace fernway::app {

base::Result<nlohmann::json> decodeVODPanelAnswer(const std::string& body) {
    using json = nlohmann::json;
    const auto undecodable = [](const char* why) { return base::wrapf(base::Error(why), "failed to decode response"); };
    // With exceptions turned off, bad input gives a discarded value instead of a throw.
    const auto envelope = json::parse(body, nullptr, false);
    if (envelope.is_discarded()) return undecodable("invalid JSON");
    if (!envelope.is_object()) return undecodable("the answer is not an object");
    const auto message = envelope.find("message");
    const auto data = envelope.find("data");
    if (message != envelope.end() && !message->is_string() && !message->is_null())
        return undecodable("\"message\" is not a text");
    if (data != envelope.end() && !data->is_object() && !data->is_null()) return undecodable("\"data\" is not an object");
    const auto success = envelope.find("success");
    if (success != envelope.end() && !success->is_boolean() && !success->is_null())
        return undecodable("\"success\" is not a boolean");
    // A null "success" passed the type check and ends here as a failure; without a text in
    // "message" the error is just "server error: ".
    if (success == envelope.end() || !success->is_boolean() || !success->get<bool>())
        return base::errorf("server error: {}",
                            message != envelope.end() && message->is_string() ? message->get<std::string>() : "");
    // A null "data" becomes an empty object too, so callers can use find or value on the result at
    // once.
    return data != envelope.end() && data->is_object() ? *data : json::object();
}

}  // namespace fernway::app
