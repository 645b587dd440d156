// WindowControl over the shell's GtkWindow. Callable from any thread; the work runs on the UI
// thread, and calls arriving after the window has gone do nothing.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "shell/shell_context.h"

namespace fernway::shell {

class GtkWindowControl : public WindowControl {
public:
    explicit GtkWindowControl(GtkWindow* window);
    ~GtkWindowControl() override;

    void Show() override;
    void Hide() override;
    void Minimise() override;
    void Unminimise() override;
    void Quit() override;

private:
    // Read and cleared on the UI thread only; shared with queued work that may outlive us.
    struct Target {
        GtkWindow* window = nullptr;
    };
    std::shared_ptr<Target> target;
};

}  // namespace fernway::shell
