// The second way to the application's operations, for automation and headless use: HTTP/JSON on
// 127.0.0.1 at a random port, guarded by a random bearer token. It serves the page itself (without
// the token: the page gets it in the URL fragment, which browsers never send), so a browser
// pointed at url() + "#token=" + token() runs the whole UI against the real application.
//
//   POST /call/<Operation> with a JSON array body, "Authorization: Bearer <token>"
//     -> 200 {"result": ...} | 500 {"error": "..."} | 404 unknown operation
//   POST /call/__operations__ -> {"result": [every operation name]}
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "shell/call_target.h"
#include "shell/page_assets.h"

namespace fernway::shell {

class LoopbackBridge {
public:
    // Listens and serves on a thread of its own; calls run on a worker pool.
    static base::Result<std::unique_ptr<LoopbackBridge>> Start(CallTarget& target, PageLookup pages = findPageFile);

    ~LoopbackBridge();
    LoopbackBridge(const LoopbackBridge&) = delete;
    LoopbackBridge& operator=(const LoopbackBridge&) = delete;

    std::uint16_t port() const;
    // 64 hex digits. A secret: hand it over privately, never log it.
    const std::string& token() const;
    // "http://127.0.0.1:PORT/"
    std::string url() const;
    // Stops listening, waits for running calls, closes every connection. Further calls do nothing.
    void Stop();

    struct State;

private:
    explicit LoopbackBridge(std::unique_ptr<State> state);
    std::unique_ptr<State> state;
};

}  // namespace fernway::shell
