// What the application may ask of the desktop around it: the window and the tray. The shell
// implements these; every member may be called from any thread (the shell moves the work onto
// its UI thread).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace fernway::shell {

class WindowControl {
public:
    virtual ~WindowControl() = default;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    virtual void Minimise() = 0;
    virtual void Unminimise() = 0;
    // Ends the shell's main loop; `RunShell` then returns.
    virtual void Quit() = 0;
};

// The tray icon being built inside the tray's "ready" action.
class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    // PNG bytes; the icon keeps the default image when never called.
    virtual void SetIcon(std::span<const std::uint8_t> image) = 0;
    virtual void SetTooltip(const std::string& text) = 0;
    // `onClick` runs on a worker thread, so it may block (a disconnect, say).
    virtual void AddMenuItem(const std::string& label, const std::string& tooltip, std::function<void()> onClick) = 0;
    virtual void AddSeparator() = 0;
};

class TrayHost {
public:
    virtual ~TrayHost() = default;
    // Starts the tray: `ready` builds the icon once the tray exists, `exit` runs when the tray
    // ends. Without a tray host on the desktop, the icon is simply not shown (and the shell logs so).
    virtual void Run(std::function<void(TrayIcon&)> ready, std::function<void()> exit) = 0;
    // Ends the tray; `exit` runs. Further calls do nothing.
    virtual void Quit() = 0;
    // Whether a tray host on the desktop shows the icon now, so that a hidden window can be
    // brought back from it. False until a host has taken the icon and after `Quit`.
    virtual bool HasHost() const = 0;
};

// Handed to the application when the shell is up.
struct ShellContext {
    WindowControl& window;
    TrayHost& tray;
};

// The life-cycle calls the shell makes into the application, on the UI thread.
class Lifecycle {
public:
    virtual ~Lifecycle() = default;
    virtual void OnStartup(ShellContext context) = 0;
    virtual void OnDomReady() = 0;
    // True keeps the window open (the application hides it instead).
    virtual bool OnBeforeClose() = 0;
};

}  // namespace fernway::shell
