// One tunnel session's machinery: its loop and threads, its one task group (the session's
// cancellation and every background task counted), and its services. Stopping is bounded: the
// services are told, the tasks are waited for up to the limit, then the loop ends regardless.
#pragma once

#include <chrono>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "base/task_group.h"
#include "client/session/session_services.h"

namespace fernway::client {

class Session {
public:
    Session() = default;
    // With the services whoever builds the session chose; none is added later.
    explicit Session(SessionServices services) : registry(std::move(services)) {}
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    boost::asio::io_context& io() { return loop; }
    base::TaskGroup& tasks() { return group; }
    SessionServices& services() { return registry; }
    const SessionServices& services() const { return registry; }

    // Starts the registered services, then `threads` threads running the loop.
    void start(SessionContext& context, unsigned threads);
    // Cancels, stops the services, waits up to `limit` for the tasks, then ends the loop and joins
    // its threads. True when every task ended in time. Later calls do nothing and return true.
    bool stop(std::chrono::steady_clock::duration limit);

private:
    boost::asio::io_context loop;
    base::TaskGroup group;
    SessionServices registry;
    std::vector<std::thread> threads;
    bool running = false;
};

}  // namespace fernway::client
