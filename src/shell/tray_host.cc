#include "shell/tray_host.h"

#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>

#include "base/log.h"
#include "shell/main_thread.h"

namespace fernway::shell {

// Everything but the click pool is touched on the UI thread only.
struct AyatanaTrayHost::State {
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    std::function<void()> exit;
    std::vector<std::unique_ptr<std::function<void()>>> clicks;  // what each menu item runs
    bool started = false;
    bool ended = false;
    bool reportedNoHost = false;
    int iconCount = 0;
    guint hostCheck = 0;
    bool hostChecked = false;
    std::atomic<bool> hostConnected = false;  // read from any thread
    boost::asio::thread_pool clickPool{2};
};

namespace {

using State = AyatanaTrayHost::State;

// A tray host registers the item within moments when there is one; a loaded desktop (or a test
// machine) can take several seconds, and until then the window is only minimised, never hidden.
constexpr guint kHostWaitSeconds = 10;

void reportNoHost(State& state) {
    if (state.reportedNoHost) return;
    state.reportedNoHost = true;
    base::logf("[Tray] No system tray host found; running without a tray icon");
}

// The indicator takes icons only as file paths: a directory only this user can read.
std::filesystem::path iconDirectory() {
    std::filesystem::path dir = std::filesystem::path(g_get_user_runtime_dir()) / fmt::format("fernway-tray-{}", getuid());
    g_mkdir_with_parents(dir.c_str(), 0700);
    chmod(dir.c_str(), 0700);
    return dir;
}

class IndicatorIcon : public TrayIcon {
public:
    explicit IndicatorIcon(State& state) : state(state) {}

    void SetIcon(std::span<const std::uint8_t> image) override {
        // A new name each time, so that the tray host fetches the new picture.
        const auto path = iconDirectory() / fmt::format("icon-{}.png", ++state.iconCount);
        GError* error = nullptr;
        if (!g_file_set_contents(path.c_str(), reinterpret_cast<const gchar*>(image.data()),
                                 static_cast<gssize>(image.size()), &error)) {
            base::logf("[Tray] Warning: failed to write tray icon: {}", error->message);
            g_error_free(error);
            return;
        }
        chmod(path.c_str(), 0600);
        app_indicator_set_icon_full(state.indicator, path.c_str(), "Fernway");
    }

    void SetTooltip(const std::string& text) override { app_indicator_set_title(state.indicator, text.c_str()); }

    void AddMenuItem(const std::string& label, const std::string& tooltip, std::function<void()> onClick) override {
        GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
        gtk_widget_set_tooltip_text(item, tooltip.c_str());
        auto& click = state.clicks.emplace_back(std::make_unique<std::function<void()>>(std::move(onClick)));
        using Click = std::pair<State*, std::function<void()>*>;
        g_signal_connect_data(
            item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                auto* entry = static_cast<Click*>(data);
                // Handlers may block (a disconnect): never on the UI thread.
                boost::asio::post(entry->first->clickPool, *entry->second);
            }),
            new Click(&state, click.get()), +[](gpointer data, GClosure*) { delete static_cast<Click*>(data); },
            GConnectFlags(0));
        gtk_menu_shell_append(GTK_MENU_SHELL(state.menu), item);
    }

    void AddSeparator() override { gtk_menu_shell_append(GTK_MENU_SHELL(state.menu), gtk_separator_menu_item_new()); }

private:
    State& state;
};

void start(State& state, const std::function<void(TrayIcon&)>& ready) {
    state.indicator = app_indicator_new("fernway", "application-default-icon", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    state.menu = gtk_menu_new();
    g_object_ref_sink(state.menu);
    // The indicator reports "not connected" while it is still registering; only a host that
    // goes away after the first check counts.
    g_signal_connect(state.indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                     G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer data) {
                         auto& s = *static_cast<State*>(data);
                         s.hostConnected = connected != FALSE;
                         if (!connected && s.hostChecked) reportNoHost(s);
                     }),
                     &state);
    IndicatorIcon icon(state);
    if (ready) ready(icon);
    gtk_widget_show_all(state.menu);
    app_indicator_set_menu(state.indicator, GTK_MENU(state.menu));
    app_indicator_set_status(state.indicator, APP_INDICATOR_STATUS_ACTIVE);
    state.hostCheck = g_timeout_add_seconds(kHostWaitSeconds, +[](gpointer data) -> gboolean {
        auto& s = *static_cast<State*>(data);
        s.hostCheck = 0;
        s.hostChecked = true;
        gboolean connected = FALSE;
        if (s.indicator != nullptr) g_object_get(s.indicator, "connected", &connected, nullptr);
        s.hostConnected = connected != FALSE;
        if (!connected) reportNoHost(s);
        return G_SOURCE_REMOVE;
    }, &state);
}

void end(State& state) {
    if (state.ended) return;
    state.ended = true;
    state.hostConnected = false;
    if (state.hostCheck != 0) g_source_remove(state.hostCheck);
    state.hostCheck = 0;
    if (state.indicator != nullptr) {
        // Going away, the indicator reports itself disconnected: that is no missing host.
        g_signal_handlers_disconnect_by_data(state.indicator, &state);
        app_indicator_set_status(state.indicator, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(state.indicator);
        state.indicator = nullptr;
    }
    if (state.menu != nullptr) {
        gtk_widget_destroy(state.menu);
        g_object_unref(state.menu);
        state.menu = nullptr;
    }
    if (state.exit) state.exit();
}

}  // namespace

AyatanaTrayHost::AyatanaTrayHost() : state(std::make_shared<State>()) {}

AyatanaTrayHost::~AyatanaTrayHost() {
    state->exit = nullptr;
    end(*state);
    state->clickPool.join();
}

void AyatanaTrayHost::Run(std::function<void(TrayIcon&)> ready, std::function<void()> exit) {
    runOnMainThread([state = state, ready = std::move(ready), exit = std::move(exit)]() mutable {
        if (state->started || state->ended) return;
        state->started = true;
        state->exit = std::move(exit);
        start(*state, ready);
    });
}

void AyatanaTrayHost::Quit() {
    runOnMainThread([state = state] { end(*state); });
}

bool AyatanaTrayHost::HasHost() const { return state->hostConnected; }

}  // namespace fernway::shell
