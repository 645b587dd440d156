/*
 * Makes the requests to the panel and the key pair that a tunnel needs. Both requests go through
 * ask, which turns a transport failure or a status other than 200 into an error, and the body then
 * goes to decodeVODPanelAnswer. No state is kept between calls, so the caller sets the order: the
 * keys come first, because registration sends their public half.
 */
#include "app/vod/vod_provisioning.h"

#include <chrono>

#include <sodium.h>

#include "app/vod/vod_panel_answer.h"
#include "backend_client/http_client.h"
#include "backend_client/url.h"
#include "base/ip.h"
#include "transport/host_port.h"
#include "wireguard/keys.h"

namespace fernway::app {
namespace {

using json = nlohmann::json;

// Set on each request, so a connect that fetches the configuration and then registers can use it
// twice.
constexpr std::chrono::seconds kPanelTimeout{10};
constexpr const char* kConfigPath = "/api/client-panel/vod-config";
constexpr const char* kRegisterPath = "/api/client-panel/vod/register";

std::string base64(const wireguard::Key& key) {
    // The length macro counts the terminating zero: a 32-byte key takes 44 characters and the
    // zero, 45 in all.
    std::string out(sodium_base64_ENCODED_LEN(key.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating zero
    return out;
}

// One request to the panel; `transportContext` names what failed when nothing came back.
base::Result<backend_client::HttpResponse> ask(const VODPanel& panel, std::string method, const char* path,
                                               std::string body, std::string_view transportContext) {
    backend_client::HttpRequest request;
    request.method = std::move(method);
    request.url = vodPanelBaseURL(panel.serverAddress, panel.port) + path;
    // Parsed before sending, so that a malformed server address is reported as such and not under
    // transportContext.
    if (auto parsed = backend_client::parseUrl(request.url); !parsed)
        return base::wrapf(parsed.error(), "failed to create request");
    if (!panel.authToken.empty()) request.headers.emplace_back("Authorization", "Bearer " + panel.authToken);
    if (!body.empty()) request.headers.emplace_back("Content-Type", "application/json");
    request.body = std::move(body);
    request.timeout = kPanelTimeout;
    auto response = backend_client::SendRequest(request);
    if (!response) return base::wrapf(response.error(), "{}", transportContext);
    if (response->status != 200) return base::errorf("server returned status {}", response->status);
    return response;
}

}  // namespace

std::string vodPanelBaseURL(std::string_view serverAddress, std::uint16_t port) {
    // Without a host and port to split (a bare name, a bare IPv6 literal, or ":443" with its only
    // colon at the very start) the address is the host whole.
    auto split = transport::SplitHostPort(serverAddress);
    if (split && !split->host.empty()) return "http://" + transport::JoinHostPort(split->host, port);
    // An IPv6 literal needs brackets before a port can follow; plain formatting would turn "::1"
    // and 80 into "::1:80".
    if (base::parseIP(serverAddress)) return "http://" + transport::JoinHostPort(serverAddress, port);
    return fmt::format("http://{}:{}", serverAddress, port);
}

base::Result<json> fetchVODConfigFromServer(const VODPanel& panel) {
    auto response = ask(panel, "GET", kConfigPath, {}, "failed to fetch config");
    if (!response) return response.error();
    return decodeVODPanelAnswer(response->body);
}

base::Result<std::string> registerWithVODServer(const VODPanel& panel, const std::string& publicKey,
                                                const std::string& userID) {
    // Insertion order keeps "public_key" before "user_id" on the wire.
    nlohmann::ordered_json body;
    body["public_key"] = publicKey;
    body["user_id"] = userID;
    std::string encoded;
    // dump throws on a string that is not valid UTF-8; the catch turns that into an error result
    // like the other failures here.
    try {
        encoded = body.dump();
    } catch (const json::exception& invalid) {  // texts that are not UTF-8
        return base::wrapf(base::Error(invalid.what()), "failed to marshal request");
    }
    auto response = ask(panel, "POST", kRegisterPath, std::move(encoded), "failed to register");
    if (!response) return response.error();
    auto data = decodeVODPanelAnswer(response->body);
    if (!data) return data.error();
    // The decoder returns an object whenever it succeeds, so find is valid even when the panel
    // sent no data.
    const auto address = data->find("ip_address");
    if (address == data->end() || !address->is_string()) return base::errorf("invalid IP address in response");
    return address->get<std::string>();
}

base::Result<WireGuardKeyPair> generateWireGuardClientKeys() {
    auto privateKey = wireguard::generatePrivateKey();
    if (!privateKey) return privateKey.error();
    // The public key is computed from the private one, so the two match by construction.
    return WireGuardKeyPair{base64(*privateKey), base64(wireguard::publicKey(*privateKey))};
}

}  // namespace fernway::app
