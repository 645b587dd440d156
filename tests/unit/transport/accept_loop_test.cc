// The accept loop every listener runs: connections served as tasks of the owner's group, the
// listener closed from any thread or by cancelling the group, and a failing accept said and
// paused instead of spun.
#include "transport/accept_loop.h"

#include <sys/socket.h>

#include <atomic>
#include <thread>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

namespace fernway::transport {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

std::shared_ptr<ClosableAcceptor> listenOnLoopback(asio::io_context& io) {
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    return std::make_shared<ClosableAcceptor>(std::move(acceptor));
}

// Answers each connection with one byte and ends.
asio::awaitable<void> greet(tcp::socket socket) {
    const char hello = 'x';
    co_await asio::async_write(socket, asio::buffer(&hello, 1), asio::use_awaitable);
}

char readOneByte(const tcp::endpoint& at) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(at);
    char byte = 0;
    asio::read(socket, asio::buffer(&byte, 1));
    return byte;
}

bool refused(const tcp::endpoint& at) {
    asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect(at, ec);
    return ec == asio::error::connection_refused;
}

// The loop on a thread of its own, as a task of `tasks`.
struct RunningLoop {
    asio::io_context io;
    base::TaskGroup tasks;
    std::shared_ptr<ClosableAcceptor> acceptor = listenOnLoopback(io);
    std::thread thread;

    void start(ConnectionExecutor placement) {
        AcceptSettings settings;
        settings.placement = placement;
        tasks.spawn(io.get_executor(), acceptInto(acceptor, tasks, std::move(settings), greet));
        thread = std::thread([this] { io.run(); });
    }
    ~RunningLoop() {
        io.stop();
        if (thread.joinable()) thread.join();
    }
};

TEST(AcceptLoop, ServesEachConnectionAndEndsWhenClosedFromAnotherThread) {
    for (auto placement : {ConnectionExecutor::ownStrand, ConnectionExecutor::acceptors}) {
        SCOPED_TRACE(placement == ConnectionExecutor::ownStrand ? "own strand" : "acceptor's executor");
        RunningLoop loop;
        loop.start(placement);
        const auto at = loop.acceptor->localEndpoint();
        for (int i = 0; i < 3; ++i) EXPECT_EQ(readOneByte(at), 'x');
        loop.acceptor->close();
        EXPECT_TRUE(loop.tasks.waitFor(5s)) << "the loop or a connection's task is still running";
        EXPECT_TRUE(refused(at));
    }
}

TEST(AcceptLoop, CancellingTheGroupClosesTheListener) {
    RunningLoop loop;
    loop.start(ConnectionExecutor::ownStrand);
    const auto at = loop.acceptor->localEndpoint();
    EXPECT_EQ(readOneByte(at), 'x');
    loop.tasks.requestStop();
    EXPECT_TRUE(loop.tasks.waitFor(5s));
    EXPECT_FALSE(loop.acceptor->isOpen());
    EXPECT_TRUE(refused(at));
}

TEST(AcceptLoop, AListenerClosedBeforeTheLoopStartsEndsItAtOnce) {
    RunningLoop loop;
    loop.acceptor->close();
    loop.start(ConnectionExecutor::ownStrand);
    EXPECT_TRUE(loop.tasks.waitFor(5s));
}

TEST(AcceptLoop, AFailingAcceptIsSaidAndPausedNotSpun) {
    asio::io_context io;
    base::TaskGroup tasks;
    tcp::acceptor listening(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    // A listening socket shut down for reading stays open, and every accept on it fails at once.
    ASSERT_EQ(::shutdown(listening.native_handle(), SHUT_RD), 0);
    auto acceptor = std::make_shared<ClosableAcceptor>(std::move(listening));
    std::atomic<int> failures{0};
    AcceptSettings settings;
    settings.logFailure = [&](const boost::system::error_code& ec) {
        EXPECT_TRUE(ec);
        ++failures;
    };
    tasks.spawn(io.get_executor(), acceptInto(acceptor, tasks, std::move(settings), greet));
    // Pauses of 0.1, 0.2, 0.4 and 0.8 s: five failures in 1.6 s, where a spinning loop makes thousands.
    io.run_for(1600ms);
    EXPECT_GE(failures.load(), 2);
    EXPECT_LE(failures.load(), 10);
    acceptor->close();
    io.restart();
    io.run_for(2s);
    EXPECT_TRUE(tasks.waitFor(0s));
}

}  // namespace
}  // namespace fernway::transport
