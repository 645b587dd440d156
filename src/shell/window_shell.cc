/*
 * Builds a GTK window around a single WebKit view, lends it to the application and runs the main
 * loop until something ends it. RunShell makes the view, then the window, then the bridge, window
 * control and tray, and only then calls OnStartup and loads the page. While the loop runs, close
 * requests and finished loads go to the Lifecycle and navigation goes through decidePolicy. After
 * the loop the helpers are released before the window is destroyed.
 */
#include "shell/window_shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <memory>
#include <string>

#include "base/log.h"
#include "shell/gtk_window_control.h"
#include "shell/page_policy.h"
#include "shell/page_scheme.h"
#include "shell/script_bridge.h"
#include "shell/tray_host.h"

namespace fernway::shell {
namespace {

// Owns a GObject reference for the length of a scope.
template <typename T>
struct GRef {
    T* p;
    // Takes over the caller's reference without adding one, so it suits the result of a `_new`
    // function but not a borrowed pointer.
    explicit GRef(T* object) : p(object) {}
    ~GRef() {
        if (p != nullptr) g_object_unref(p);
    }
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
};

WebKitWebsiteDataManager* newDataManager(const std::filesystem::path& dataDir) {
    // Has to come first: joined to an empty path, the names below would become the relative
    // directories "data" and "cache" under the working directory.
    if (dataDir.empty()) return webkit_website_data_manager_new_ephemeral();
    const std::string data = (dataDir / "data").string();
    const std::string cache = (dataDir / "cache").string();
    return webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(),
                                           nullptr);
}

WebKitSettings* newSettings() {
    return webkit_settings_new_with_settings("enable-write-console-messages-to-stdout", TRUE,
                                             "javascript-can-open-windows-automatically", FALSE,
                                             "allow-file-access-from-file-urls", FALSE,
                                             "allow-universal-access-from-file-urls", FALSE, nullptr);
}

// Window and view paint their backgrounds separately, so both need the colour for no other one to
// show before the page is drawn.
void setWhiteBackground(GtkWidget* window, WebKitWebView* view) {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: #ffffff; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context holds its own reference to the provider.
    g_object_unref(css);
    const GdkRGBA white{1.0, 1.0, 1.0, 1.0};
    webkit_web_view_set_background_color(view, &white);
}

// Opens an outside link in the user's browser, never in the window.
void openOutside(WebKitWebView* view, const char* uri) {
    const std::string_view text = uri;
    // Only web links are handed to the desktop; a file: or mailto: link is dropped without a
    // message.
    if (!text.starts_with("https://") && !text.starts_with("http://")) return;
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
    GError* error = nullptr;
    if (!gtk_show_uri_on_window(GTK_WINDOW(window), uri, GDK_CURRENT_TIME, &error)) {
        base::logf("[Shell] Could not open a link in the browser: {}", error->message);
        g_error_free(error);
    }
}

// The view shows the embedded page and nothing else: any other navigation, in the main frame or
// a subframe, is refused, and a link the user clicked opens in the browser.
gboolean decidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    // FALSE leaves responses to WebKit's default handling. They also carry no navigation action,
    // so the cast below would not fit them.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The type test matters: a request for a new window is refused even for the page's own
    // address.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr && isPageUri(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Without a user gesture the navigation is just refused, so a script cannot launch the browser
    // by itself.
    if (uri != nullptr && webkit_navigation_action_is_user_gesture(action)) openOutside(view, uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean onDelete(GtkWidget*, GdkEvent*, gpointer lifecycle) {
    // TRUE stops GTK from closing the window. FALSE lets it destroy the window, whose "destroy"
    // signal then ends the main loop.
    return static_cast<Lifecycle*>(lifecycle)->OnBeforeClose() ? TRUE : FALSE;
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer lifecycle) {
    // Runs for each finished load, so a reload calls OnDomReady again.
    if (event == WEBKIT_LOAD_FINISHED) static_cast<Lifecycle*>(lifecycle)->OnDomReady();
}

// Runs as a source of the main loop, not inside the signal handler itself, so it may call GTK.
gboolean quitOnSignal(gpointer) {
    gtk_main_quit();
    // Keeps the source installed; RunShell removes it by its id after the loop, which needs the id
    // to be valid still.
    return G_SOURCE_CONTINUE;
}

// Gives the automation session the window's existing view instead of a new one.
WebKitWebView* hostView(WebKitAutomationSession*, gpointer view) { return WEBKIT_WEB_VIEW(view); }

void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Fernway");
    webkit_application_info_set_version(info, 2, 6, 2);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(hostView), view);
}

// The view in its own web context: the page's scheme, its storage and, when asked, automation.
WebKitWebView* newWebView(const ShellOptions& options, const std::string& policy, WebKitUserContentManager* contentManager) {
    GRef<WebKitWebsiteDataManager> dataManager(newDataManager(options.dataDir));
    GRef<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(dataManager.p));
    registerPageScheme(context.p, options.pages, policy);
    webkit_web_context_set_automation_allowed(context.p, options.automation);
    GRef<WebKitSettings> settings(newSettings());
    // The view takes its own references to the context and settings, so the guards may drop theirs
    // on return. The view itself is returned with a floating reference, which the window takes
    // over when newWindow adds it.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.p, "user-content-manager",
                                              contentManager, "settings", settings.p, "is-controlled-by-automation",
                                              options.automation, nullptr));
    if (options.automation) g_signal_connect(context.p, "automation-started", G_CALLBACK(onAutomationStarted), view);
    g_signal_connect(view, "decide-policy", G_CALLBACK(decidePolicy), nullptr);
    return view;
}

GtkWidget* newWindow(const ShellOptions& options, WebKitWebView* view) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
    // The mask passed below makes GTK read only the two minimum fields. With the default options
    // the window opens at 1200 by 800 and cannot shrink below 800 by 600.
    GdkGeometry limits{};
    limits.min_width = options.minWidth;
    limits.min_height = options.minHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);
    setWhiteBackground(window, view);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    return window;
}

}  // namespace

base::Status RunShell(const ShellOptions& options, CallTarget& target, Lifecycle& lifecycle) {
    if (!gtk_init_check(nullptr, nullptr)) return base::errorf("failed to start the window: cannot open display");

    // Lives here rather than in newWebView because the registered scheme goes on using it after
    // that function returns.
    const std::string policy = pageContentSecurityPolicy(FERNWAY_DEFAULT_BACKEND_URL);
    GRef<WebKitUserContentManager> contentManager(webkit_user_content_manager_new());
    WebKitWebView* view = newWebView(options, policy, contentManager.p);
    GtkWidget* window = newWindow(options, view);
    g_object_ref(window);  // kept until the end, whether or not it is destroyed before
    g_signal_connect(window, "delete-event", G_CALLBACK(onDelete), &lifecycle);
    // Closing for real (the application let it close) ends the shell.
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), &lifecycle);

    // Must use the same content manager as the view, and exist before the page loads, or the
    // page's first calls would find no handler.
    auto bridge = std::make_unique<ScriptBridge>(contentManager.p, view, target);
    auto windowControl = std::make_unique<GtkWindowControl>(GTK_WINDOW(window));
    auto tray = std::make_unique<AyatanaTrayHost>();
    const guint onTerm = g_unix_signal_add(SIGTERM, quitOnSignal, nullptr);
    const guint onInt = g_unix_signal_add(SIGINT, quitOnSignal, nullptr);

    gtk_widget_show_all(window);
    // Comes before the load, so the application has its window and tray before the page can call
    // it.
    lifecycle.OnStartup(ShellContext{*windowControl, *tray});
    webkit_web_view_load_uri(view, kPageUrl);
    gtk_main();

    g_source_remove(onTerm);
    g_source_remove(onInt);
    // The gtk_widget_destroy below would otherwise call gtk_main_quit with no loop left to end.
    g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(gtk_main_quit), nullptr);
    // Calls still running finish first; then nothing of ours is reachable from the window.
    bridge.reset();
    tray.reset();
    windowControl.reset();
    gtk_widget_destroy(window);
    // Gives back the extra reference taken after newWindow, which kept the pointer valid even if
    // the user had already closed the window.
    g_object_unref(window);
    return {};
}

}  // namespace fernway::shell
