/*
 * Brings up a session's services and then its loop threads, and takes them down again in steps
 * whose order matters, with destruction as a stop that allows no waiting time.
 */
#include "client/session/session.h"

namespace fernway::client {

Session::~Session() { (void)stop(std::chrono::steady_clock::duration::zero()); }

void Session::start(SessionContext& context, unsigned threadCount) {
    running = true;
    registry.startAll(context);
    for (unsigned i = 0; i < threadCount; ++i) threads.emplace_back([this] { loop.run(); });
}

bool Session::stop(std::chrono::steady_clock::duration limit) {
    if (!running) return true;
    running = false;
    group.requestStop();
    registry.stopAll();
    const bool finished = group.waitFor(limit);
    // Ended only after the wait, since tasks need the running loop to finish.
    loop.stop();
    for (auto& thread : threads) thread.join();
    threads.clear();
    return finished;
}

}  // namespace fernway::client
