// What a web page can send into either bridge: the window bridge's message, the loopback
// bridge's arguments and the request-head checks. None of it may crash, and every accepted
// message must come back out as JSON text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/bridge_message.h"
#include "shell/loopback_request.h"
#include "shell/page_policy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    using namespace fernway::shell;
    if (auto request = decodeBridgeMessage(text); request.ok()) (void)jsonText(request->args);
    if (auto args = decodeCallArgs(text); args.ok()) (void)jsonText(*args);
    (void)callOperation(text);
    (void)isOwnHost(text, 8080);
    (void)hasBearerToken(text, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    (void)pageContentSecurityPolicy(text);
    return 0;
}
