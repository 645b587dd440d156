// TrayHost over libayatana-appindicator3 (StatusNotifierItem, or an XEmbed tray icon where only
// that exists). Without either the application keeps running without an icon.
#pragma once

#include <atomic>
#include <memory>

#include "shell/shell_context.h"

namespace fernway::shell {

class AyatanaTrayHost : public TrayHost {
public:
    AyatanaTrayHost();
    // On the UI thread: removes the icon and waits for click handlers still running.
    ~AyatanaTrayHost() override;
    AyatanaTrayHost(const AyatanaTrayHost&) = delete;
    AyatanaTrayHost& operator=(const AyatanaTrayHost&) = delete;

    void Run(std::function<void(TrayIcon&)> ready, std::function<void()> exit) override;
    void Quit() override;
    bool HasHost() const override;

    struct State;

private:
    std::shared_ptr<State> state;
};

}  // namespace fernway::shell
