/*
 * Each method queues a small action for the UI thread, and the action runs only if the window
 * pointer is still set when its turn comes. Destroying the control clears that pointer, while
 * queued jobs keep its storage alive.
 */
#include "shell/gtk_window_control.h"

#include <utility>

#include "shell/main_thread.h"

namespace fernway::shell {
namespace {

// window points into the object that keep owns, so *window stays readable after the control is
// gone. The null test sits inside the job because the window may go between queueing and running.
template <typename Action>
void onWindow(std::shared_ptr<void> keep, GtkWindow* const* window, Action action) {
    runOnMainThread([keep = std::move(keep), window, action] {
        if (*window != nullptr) action(*window);
    });
}

}  // namespace

GtkWindowControl::GtkWindowControl(GtkWindow* window) : target(std::make_shared<Target>(Target{window})) {}

GtkWindowControl::~GtkWindowControl() { target->window = nullptr; }

void GtkWindowControl::Show() {
    onWindow(target, &target->window, [](GtkWindow* w) { gtk_window_present(w); });
}

void GtkWindowControl::Hide() {
    onWindow(target, &target->window, [](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
}

void GtkWindowControl::Minimise() {
    onWindow(target, &target->window, [](GtkWindow* w) { gtk_window_iconify(w); });
}

void GtkWindowControl::Unminimise() {
    onWindow(target, &target->window, [](GtkWindow* w) { gtk_window_deiconify(w); });
}

void GtkWindowControl::Quit() {
    onWindow(target, &target->window, [](GtkWindow*) { gtk_main_quit(); });
}

}  // namespace fernway::shell
