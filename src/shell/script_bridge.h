// The page's way to the application inside the window: window.webkit.messageHandlers.fernway.
// postMessage(JSON.stringify({op, args})) returns a promise of the result's JSON text, or is
// rejected with the error's text.
//
// Only the embedded page may call. Message handlers exist in the main world of every frame of
// the view, and the message carries no sender, so the guard is the view itself: navigation away
// from app://fernway/ is refused (links open in the user's browser instead), the page's security
// policy lets no frame, script or window of another origin in, and each message is refused unless
// the view is showing app://fernway/ when it arrives.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/call_dispatcher.h"

namespace fernway::shell {

inline constexpr const char* kBridgeHandlerName = "fernway";

class ScriptBridge {
public:
    // Registers the handler on `manager`; `view` is the one view using it. Both outlive us.
    ScriptBridge(WebKitUserContentManager* manager, WebKitWebView* view, CallTarget& target);
    // Waits for running calls (their answers are dropped) and unregisters the handler.
    ~ScriptBridge();
    ScriptBridge(const ScriptBridge&) = delete;
    ScriptBridge& operator=(const ScriptBridge&) = delete;

private:
    static gboolean onMessage(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                              gpointer self);
    void handle(JSCValue* message, WebKitScriptMessageReply* reply);

    WebKitUserContentManager* manager;
    WebKitWebView* view;
    gulong handlerId = 0;
    CallDispatcher dispatcher;
};

}  // namespace fernway::shell
