// The back end's answer to a login or a refresh: whatever it sends, decoding either refuses it
// or yields a record that survives a round trip through its own JSON form.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/account/login_response.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace fernway::app;
    const auto parsed = nlohmann::json::parse(std::string_view(reinterpret_cast<const char*>(data), size), nullptr, false);
    if (parsed.is_discarded()) return 0;
    LoginResponse first;
    if (!fromJson(parsed, first)) return 0;
    LoginResponse second;
    if (!fromJson(nlohmann::json::parse(toJson(first).dump()), second)) std::abort();
    if (first.Success != second.Success || first.Token != second.Token || first.RefreshToken != second.RefreshToken ||
        first.Message != second.Message || first.UserID != second.UserID || first.Username != second.Username ||
        first.ExpiresAt != second.ExpiresAt)
        std::abort();
    return 0;
}
