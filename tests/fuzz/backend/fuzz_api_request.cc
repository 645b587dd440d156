// Request bodies, paths and headers reach the development back end's API from any local page:
// every answer must be one JSON object with a boolean "success", whatever came in.
#include <cstdlib>

#include "api.h"
#include "password_hash.h"

namespace {

using namespace fernway::backend;

Settings fuzzSettings() {
    Settings s;
    s.accounts = {{"user", hashPassword("user-password", 1), "3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f", false, ""},
                  {"banned", hashPassword("banned-password", 1), "0b9d2c4e-6f81-4a3c-8e5d-7f1a2b3c4d5e", true, ""}};
    s.inviteCodes = {"invite"};
    TunnelServer server;
    server.id = "a";
    server.address = "127.0.0.1:10443";
    s.servers = {server};
    return s;
}

void expectEnvelope(const ApiResponse& response) {
    const auto body = nlohmann::json::parse(response.body, nullptr, false);
    if (!body.is_object() || !body.contains("success") || !body["success"].is_boolean()) std::abort();
    if (response.status < 200 || response.status > 599) std::abort();
}

}  // namespace

// Input: one byte choosing the path and method, one byte choosing the headers, then the body.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* kPaths[] = {"/api/client/login",  "/api/client/register", "/api/client/refresh",
                                   "/api/client/version/check", "/api/client/config",  "/api/client/servers",
                                   "/api/client/device", "/api/client/other"};
    if (size < 2) return 0;
    Api api(fuzzSettings(), {});
    const auto signIn = api.handle({"POST", "/api/client/login", "", std::nullopt, R"({"username":"user","password":"user-password"})"});
    const std::string token = nlohmann::json::parse(signIn.body).value("token", "");

    ApiRequest request;
    request.path = kPaths[data[0] % std::size(kPaths)];
    request.method = data[0] & 0x80 ? "GET" : "POST";
    request.authorization = data[1] & 1 ? "Bearer " + token : data[1] & 2 ? "Bearer " : "";
    if (data[1] & 4) request.clientVersion = data[1] & 8 ? token : "";
    request.body.assign(reinterpret_cast<const char*>(data + 2), size - 2);
    expectEnvelope(api.handle(request));
    // Whatever the body said, the state stays usable.
    expectEnvelope(api.handle({"GET", "/api/client/servers", "Bearer " + token, std::nullopt, ""}));
    return 0;
}
