/*
 * Answers a small JSON API over HTTP through which clients fetch the tunnel's settings and
 * register their keys. servePanel accepts connections and gives each to answerOne, which reads one
 * request, passes it to VODPanel::handle and writes the reply. handle picks the route, checks the
 * caller and calls the VODEndpoint. Who may register depends on whether a TokenCheck was supplied:
 * with one, the token's owner decides, and without one, the list of users does. The panel keeps
 * only a reference to the endpoint, so the endpoint must outlive it.
 */
#include "vod_panel.h"

#include <algorithm>
#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "backend_client/http_client.h"
#include "base/log.h"
#include "transport/accept_loop.h"

namespace fernway::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using json = nlohmann::json;

// Makes each awaited operation return its error code in a tuple instead of throwing, so a failed
// read can still be turned into a reply.
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
constexpr auto kPanelRequestLimit = std::chrono::seconds(10);

// The HTTP status and the envelope are set separately; a failure may travel with status 200, as
// registration does when the tunnel refuses.
PanelReply failure(int status, std::string message) {
    return {status, {{"success", false}, {"message", std::move(message)}}};
}

PanelReply success(json data) { return {200, {{"success", true}, {"data", std::move(data)}}}; }

// Owns the socket, which closes when the coroutine ends, but borrows `panel`, which has to live
// until the last connection is finished.
asio::awaitable<void> answerOne(asio::ip::tcp::socket socket, const VODPanel& panel) {
    beast::tcp_stream stream(std::move(socket));
    // Set once, so the 10 seconds cover reading the request, making the answer and writing it.
    // When they run out, the pending read or write ends with an error.
    stream.expires_after(kPanelRequestLimit);
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    // A header over 8192 bytes or a body over kPanelBodyLimit ends the read with an error, which
    // bounds the memory one client can take and is answered with 400.
    parser.header_limit(8192);
    parser.body_limit(kPanelBodyLimit);
    auto [readError, ignoredSize] = co_await http::async_read(stream, buffer, parser, kAsTuple);
    (void)ignoredSize;
    PanelReply reply;
    if (readError) {
        reply = failure(400, "bad request");
    } else {
        const auto& request = parser.get();
        reply = panel.handle({std::string(request.method_string()), std::string(request.target()),
                              std::string(request[http::field::authorization]), request.body()});
    }
    http::response<http::string_body> response{static_cast<http::status>(reply.status), 11};
    response.set(http::field::content_type, "application/json");
    // One request is served per connection, so the response tells the client that the connection
    // will close.
    response.keep_alive(false);
    response.body() = reply.envelope.dump();
    // Has to follow the assignment of the body, since it derives Content-Length from it.
    response.prepare_payload();
    auto [writeError, written] = co_await http::async_write(stream, response, kAsTuple);
    (void)writeError;
    (void)written;
    beast::error_code ignored;
    // Ends the sending side so that the client sees the end of the answer. An error is of no use
    // here, as the client may already have gone.
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

}  // namespace

VODPanel::VODPanel(VODEndpoint& endpoint, std::vector<crypto::UUID> users, TokenCheck checkToken)
    : tunnel(endpoint), allowed(std::move(users)), tokenCheck(std::move(checkToken)) {}

// An empty text means that nothing was checked, so it must not be taken for a user. The scheme is
// matched exactly, with its one space: "Bearer abc" passes "abc" to the check, and "Bearer " alone
// is an error.
base::Result<std::string> VODPanel::caller(const PanelRequest& request) const {
    if (!tokenCheck) return std::string();
    constexpr std::string_view kBearer = "Bearer ";
    if (!request.authorization.starts_with(kBearer) || request.authorization.size() == kBearer.size())
        return base::errorf("missing token");
    return tokenCheck(request.authorization.substr(kBearer.size()));
}

// Path, method and token are checked in that order, so an unknown path is 404 whatever the method,
// and a wrong method is 405 without a token check. The target is compared whole, including any
// query.
PanelReply VODPanel::handle(const PanelRequest& request) const {
    if (request.target == "/api/client-panel/vod-config") {
        if (request.method != "GET") return failure(405, "method not allowed");
        if (auto who = caller(request); !who) return failure(401, "invalid token");
        return success(tunnel.Config());
    }
    if (request.target == "/api/client-panel/vod/register") {
        if (request.method != "POST") return failure(405, "method not allowed");
        return registration(request);
    }
    return failure(404, "not found");
}

// Register comes last because it replaces the tunnel's current peer. A bad token, body or user id,
// or a user without permission, is turned away before anything changes.
PanelReply VODPanel::registration(const PanelRequest& request) const {
    auto who = caller(request);
    if (!who) return failure(401, "invalid token");
    // With exceptions off, malformed JSON comes back as a discarded value, which the next line
    // tests together with valid JSON that is not an object.
    const auto body = json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return failure(400, "invalid request body");
    const auto publicKey = body.find("public_key");
    const auto userID = body.find("user_id");
    if (publicKey == body.end() || !publicKey->is_string() || userID == body.end() || !userID->is_string())
        return failure(400, "public_key and user_id are required");
    // The id must be a UUID in both modes. Without a token check the parsed value is looked up in
    // `allowed`; with one, the text itself must equal the id that the check returned.
    const auto user = crypto::ParseUUID(userID->get<std::string>());
    if (!user) return failure(400, "invalid user_id");
    // A checked token names its user; otherwise the tunnel's own user list decides.
    const bool permitted = tokenCheck ? *who == userID->get<std::string>()
                                      : std::find(allowed.begin(), allowed.end(), *user) != allowed.end();
    if (!permitted) return failure(403, "access denied");
    auto address = tunnel.Register(userID->get<std::string>(), publicKey->get<std::string>());
    if (!address) {
        base::logf("[vOD] registration failed: {}", address.error());
        // The request was valid but the tunnel could not take it, so the status stays 200 and the
        // client has to read "success" and "message".
        return failure(200, address.error().text());
    }
    return success({{"ip_address", *address}});
}

TokenCheck backendTokenCheck(std::string baseURL) {
    // The closure owns its copy of the base URL and can outlive the call that made it. No result
    // is kept: each check sends a request to the back end, and a failed request, a status other
    // than 200 or an unusable answer all count as an error.
    return [baseURL = std::move(baseURL)](const std::string& token) -> base::Result<std::string> {
        backend_client::HttpRequest request;
        request.url = baseURL + "/api/client/config";
        request.headers.emplace_back("Authorization", "Bearer " + token);
        auto response = backend_client::SendRequest(request);
        if (!response) return response.error();
        if (response->status != 200) return base::errorf("back end answered {}", response->status);
        // The configuration answer carries "user_id" beside "success", not in a "data" object.
        const auto answer = json::parse(response->body, nullptr, false);
        if (answer.is_discarded() || !answer.is_object() || !answer.contains("user_id") || !answer["user_id"].is_string())
            return base::errorf("back end answer without user_id");
        return answer["user_id"].get<std::string>();
    };
}

asio::awaitable<void> servePanel(std::shared_ptr<transport::ClosableAcceptor> acceptor, base::TaskGroup& connections,
                                 const VODPanel& panel) {
    transport::AcceptSettings settings{
        .logFailure = [](const boost::system::error_code& ec) { base::logf("[vOD] panel accept: {}", ec.message()); },
        .placement = transport::ConnectionExecutor::acceptors};
    // Each accepted socket is moved into its own answerOne. The lambda holds `panel` by reference,
    // so the panel must stay alive while `connections` still has work.
    co_await transport::acceptInto(std::move(acceptor), connections, std::move(settings),
                                   [&panel](asio::ip::tcp::socket socket) {
                                       return answerOne(std::move(socket), panel);
                                   });
}

}  // namespace fernway::server
