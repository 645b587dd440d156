/*
 * Runs named operations on a thread pool and reports each outcome through the caller's callback.
 * The constructor asks the target for its names once, and both knows and the names query answer
 * from that copy. Posted calls hold a pointer to the dispatcher, so the destructor goes through
 * stop, which waits for them.
 */
#include "shell/call_dispatcher.h"

#include <exception>
#include <utility>

#include <boost/asio/post.hpp>

namespace fernway::shell {
namespace {

std::unordered_set<std::string_view> nameSet(const std::vector<std::string>& names) {
    return {names.begin(), names.end()};
}

}  // namespace

// Members are built in declaration order: names must be filled before known takes views of its
// strings, and the pool comes last, so its threads go first.
CallDispatcher::CallDispatcher(CallTarget& target, std::size_t threads)
    : target(target), names(target.OperationNames()), known(nameSet(names)), pool(threads) {}

CallDispatcher::~CallDispatcher() { stop(); }

bool CallDispatcher::knows(std::string_view operation) const {
    return operation == kOperationsQuery || known.contains(operation);
}

void CallDispatcher::dispatch(std::string operation, nlohmann::json args, Done done) {
    if (stopping) {
        done(base::errorf("{}: the application is shutting down", operation));
        return;
    }
    boost::asio::post(pool, [this, operation = std::move(operation), args = std::move(args), done = std::move(done)] {
        if (operation == kOperationsQuery) {
            done(nlohmann::json(names));
            return;
        }
        // An exception must not take a worker (and the process) down with it.
        try {
            done(target.Call(operation, args));
        } catch (const std::exception& e) {
            done(base::errorf("{}: {}", operation, e.what()));
        }
    });
}

void CallDispatcher::stop() {
    // Set before the join, so that calls arriving while the pool drains are refused.
    stopping = true;
    pool.join();
}

}  // namespace fernway::shell
