// The time limit of one dial: a timer that fires at the deadline and that a stop requested from
// any thread ends early, on the dial's executor, where the timer lives.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace fernway::transport {

class StopTimer {
public:
    // The executor must run one handler at a time (an io_context's or a strand): the stop reaches
    // the timer through it.
    StopTimer(const boost::asio::any_io_executor& executor, std::stop_token stop,
              std::chrono::steady_clock::time_point deadline)
        : timer(std::make_shared<boost::asio::steady_timer>(executor, deadline)),
          onStop(std::move(stop), CancelOnExecutor{executor, timer}) {}

    // Completes without error at the deadline, with operation_aborted once a stop was requested.
    // A stop that comes while nothing waits is seen by the next wait's caller in its stop token.
    auto wait() { return timer->async_wait(boost::asio::deferred); }

private:
    struct CancelOnExecutor {
        boost::asio::any_io_executor executor;
        std::weak_ptr<boost::asio::steady_timer> timer;
        void operator()() const {
            boost::asio::post(executor, [timer = timer] {
                if (auto alive = timer.lock()) alive->cancel();
            });
        }
    };

    std::shared_ptr<boost::asio::steady_timer> timer;
    std::stop_callback<CancelOnExecutor> onStop;
};

}  // namespace fernway::transport
