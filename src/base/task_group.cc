/*
 * Counts running work under a mutex and wakes waiters when the count falls to zero. Cancelling and
 * waiting are separate steps, which stop() joins.
 */
#include "base/task_group.h"

namespace fernway::base {

TaskGroup::TaskGroup() = default;

TaskGroup::TaskGroup(std::stop_token parent) {
    // Runs at once, inside this constructor, if the parent is already stopped.
    linkToParent.emplace(std::move(parent), [state = state] { state->cancel.request_stop(); });
}

// Only detaches from the parent; it neither cancels the tasks nor waits for them.
TaskGroup::~TaskGroup() { linkToParent.reset(); }

void TaskGroup::add() {
    std::lock_guard lock(state->mutex);
    ++state->running;
}

void TaskGroup::done(State& state) {
    std::lock_guard lock(state.mutex);
    if (--state.running == 0) state.idle.notify_all();
}

bool TaskGroup::stop(std::chrono::steady_clock::duration limit) {
    state->cancel.request_stop();
    return waitFor(limit);
}

bool TaskGroup::waitFor(std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(state->mutex);
    return state->idle.wait_for(lock, limit, [this] { return state->running == 0; });
}

void TaskGroup::wait() {
    std::unique_lock lock(state->mutex);
    state->idle.wait(lock, [this] { return state->running == 0; });
}

}  // namespace fernway::base
