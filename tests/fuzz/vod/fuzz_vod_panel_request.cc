// What reaches the reference server's vOD panel: the method and path on the first line, then the
// Authorization value and the body, each on a line of its own. Every request gets an envelope
// back; the token check names a user no body can match, so the tunnel itself is never touched.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "vod_panel.h"

namespace {

std::string takeLine(std::string& rest) {
    const auto end = rest.find('\n');
    std::string line = rest.substr(0, end);
    rest = end == std::string::npos ? std::string() : rest.substr(end + 1);
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace fernway::server;
    static const auto endpoint = VODEndpoint::Create({51820, "203.0.113.7:51820"}).value();
    static const VODPanel panel(*endpoint, {}, [](const std::string& token) -> fernway::base::Result<std::string> {
        if (token.empty()) return fernway::base::errorf("refused");
        return std::string("not-a-user-id");
    });
    std::string rest(reinterpret_cast<const char*>(data), size);
    PanelRequest request;
    const std::string first = takeLine(rest);
    const auto space = first.find(' ');
    request.method = first.substr(0, space);
    request.target = space == std::string::npos ? std::string() : first.substr(space + 1);
    request.authorization = takeLine(rest);
    request.body = rest;
    const auto reply = panel.handle(request);
    if (!reply.envelope.is_object() || !reply.envelope.contains("success")) std::abort();
    if (reply.envelope["success"] == true && request.target != "/api/client-panel/vod-config") std::abort();
    return 0;
}
