// GTK and WebKit are used from the UI thread only; other threads hand work over with this.
#pragma once

#include <functional>

namespace fernway::shell {

// Runs `work` on the UI thread's main loop soon (g_idle_add is safe from any thread).
void runOnMainThread(std::function<void()> work);

}  // namespace fernway::shell
