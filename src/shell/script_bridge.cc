/*
 * Turns each script message from the page into a dispatcher call, and the call's outcome into the
 * settling of the page's promise. A message passes the origin, type, decoding and operation checks
 * in that order, and the first one that fails answers with an error at once. Past them, the reply
 * travels inside the callback given to the dispatcher and returns to the main thread to be
 * answered.
 */
#include "shell/script_bridge.h"

#include <memory>
#include <string>
#include <utility>

#include "shell/bridge_message.h"
#include "shell/main_thread.h"
#include "shell/page_scheme.h"

namespace fernway::shell {
namespace {

// A pending reply and the JavaScript context its value must be made in; released on the UI thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;

    // Both objects are only borrowed during the signal, but the answer can come after handle() has
    // returned, so each gets a reference of its own.
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    // A copy would give the same two references back twice.
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    void answer(const base::Result<nlohmann::json>& outcome) {
        if (!outcome) {
            webkit_script_message_reply_return_error_message(reply, outcome.error().text().c_str());
            return;
        }
        const std::string text = jsonText(*outcome);
        JSCValue* value = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    }
};

}  // namespace

ScriptBridge::ScriptBridge(WebKitUserContentManager* manager, WebKitWebView* view, CallTarget& target)
    : manager(manager), view(view), dispatcher(target) {
    // The handler's name is the signal's detail, so onMessage gets the messages for that name
    // only. Connecting before registering means no message can arrive unheard.
    const std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandlerName;
    handlerId = g_signal_connect(manager, signal.c_str(), G_CALLBACK(onMessage), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandlerName, nullptr);
}

ScriptBridge::~ScriptBridge() {
    dispatcher.stop();
    webkit_user_content_manager_unregister_script_message_handler(manager, kBridgeHandlerName);
    // The manager outlives this object and would otherwise keep calling onMessage with a dangling
    // `self`.
    g_signal_handler_disconnect(manager, handlerId);
}

gboolean ScriptBridge::onMessage(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                 gpointer self) {
    static_cast<ScriptBridge*>(self)->handle(message, reply);
    // TRUE tells WebKit the reply is taken care of, even when it is sent later.
    return TRUE;
}

void ScriptBridge::handle(JSCValue* message, WebKitScriptMessageReply* reply) {
    const char* uri = webkit_web_view_get_uri(view);
    if (uri == nullptr || !isPageUri(uri)) {
        webkit_script_message_reply_return_error_message(reply, "bridge calls are only accepted from the application page");
        return;
    }
    if (!jsc_value_is_string(message)) {
        webkit_script_message_reply_return_error_message(reply, "invalid bridge call: not a string");
        return;
    }
    char* raw = jsc_value_to_string(message);
    // `request` is used after `raw` is freed, so it must own its text.
    auto request = decodeBridgeMessage(raw);
    g_free(raw);
    if (!request) {
        webkit_script_message_reply_return_error_message(reply, request.error().text().c_str());
        return;
    }
    if (!dispatcher.knows(request->operation)) {
        const std::string text = "unknown operation: " + request->operation;
        webkit_script_message_reply_return_error_message(reply, text.c_str());
        return;
    }
    // Moved along, never copied: the last reference must go on the UI thread.
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
    // The callback gives its reference away when it runs, so it can deliver one outcome only.
    dispatcher.dispatch(std::move(request->operation), std::move(request->args),
                         [pending = std::move(pending)](base::Result<nlohmann::json> outcome) mutable {
                             runOnMainThread([pending = std::move(pending), outcome = std::move(outcome)] {
                                 pending->answer(outcome);
                             });
                         });
}

}  // namespace fernway::shell
