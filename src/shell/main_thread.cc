/*
 * Wraps the work in a GLib idle source that runs once on the main loop; its destroy callback frees
 * the heap copy.
 */
#include "shell/main_thread.h"

#include <glib.h>

#include <memory>

namespace fernway::shell {

void runOnMainThread(std::function<void()> work) {
    auto* job = new std::function<void()>(std::move(work));
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace fernway::shell
