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

CallDispatcher::CallDispatcher(CallTarget& target, std::size_t threads)
    : target_(target), names_(target.OperationNames()), known_(nameSet(names_)), pool_(threads) {}

CallDispatcher::~CallDispatcher() { stop(); }

bool CallDispatcher::knows(std::string_view operation) const {
    return operation == kOperationsQuery || known_.contains(operation);
}

void CallDispatcher::dispatch(std::string operation, nlohmann::json args, Done done) {
    if (stopping_) {
        done(base::errorf("{}: the application is shutting down", operation));
        return;
    }
    boost::asio::post(pool_, [this, operation = std::move(operation), args = std::move(args), done = std::move(done)] {
        if (operation == kOperationsQuery) {
            done(nlohmann::json(names_));
            return;
        }
        // An exception must not take a worker (and the process) down with it.
        try {
            done(target_.Call(operation, args));
        } catch (const std::exception& e) {
            done(base::errorf("{}: {}", operation, e.what()));
        }
    });
}

void CallDispatcher::stop() {
    stopping_ = true;
    pool_.join();
}

}  // namespace fernway::shell
