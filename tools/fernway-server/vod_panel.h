// The vOD panel: the configuration a client needs and the registration of its key, answered in
// the panel's JSON envelope over plain HTTP. The answers are made by a function of the request
// alone (fuzzed and tested without sockets); serving is a small loop beside it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include "base/task_group.h"
#include "crypto/uuid.h"
#include "transport/accept_loop.h"
#include "vod_endpoint.h"

namespace fernway::server {

inline constexpr std::size_t kPanelBodyLimit = 4096;

struct PanelRequest {
    std::string method;
    std::string target;
    std::string authorization;  // the header's value, empty when absent
    std::string body;
};

struct PanelReply {
    int status = 200;
    nlohmann::json envelope;
};

// Whom a bearer token belongs to, or an error when it is not valid.
using TokenCheck = std::function<base::Result<std::string>(const std::string& token)>;

class VODPanel {
public:
    // Without `checkToken`, tokens are not looked at and only the `users` may register.
    VODPanel(VODEndpoint& endpoint, std::vector<crypto::UUID> users, TokenCheck checkToken);
    PanelReply handle(const PanelRequest& request) const;

private:
    PanelReply registration(const PanelRequest& request) const;
    // The caller's user id when the token is checked; an empty text when tokens are not checked.
    base::Result<std::string> caller(const PanelRequest& request) const;

    VODEndpoint& tunnel;
    std::vector<crypto::UUID> allowed;
    TokenCheck tokenCheck;
};

// Asks the back end at `baseURL` whose the token is ("/api/client/config" answers with "user_id").
TokenCheck backendTokenCheck(std::string baseURL);

// Answers each connection's one request, until the acceptor closes.
boost::asio::awaitable<void> servePanel(std::shared_ptr<transport::ClosableAcceptor> acceptor,
                                        base::TaskGroup& connections, const VODPanel& panel);

}  // namespace fernway::server
