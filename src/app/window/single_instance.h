// One running instance per user. The first launch holds an exclusive lock on "fernway.lock" in the
// user's runtime directory and listens on the socket "fernway.sock" beside it; a later launch
// finds the lock taken, sends "activate" through the socket so that the running instance shows its
// window, and ends before it touches the system proxy or the ports the first one holds.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "base/error.h"

namespace fernway::app {

// $XDG_RUNTIME_DIR, or /tmp/fernway-<uid> (created 0700, refused unless it is ours) without one.
base::Result<std::filesystem::path> runtimeDirectory();

class SingleInstance {
public:
    // This process becomes the instance (its socket already takes requests, answered once
    // `Serve` runs), or null: another instance holds the lock and was asked to show itself.
    static base::Result<std::unique_ptr<SingleInstance>> Claim(const std::filesystem::path& dir);
    // Stops serving; the lock goes with the process or here.
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Each "activate" from a later launch runs `activate` on the serving thread.
    void Serve(std::function<void()> activate);

private:
    SingleInstance(int lock, int listener, int wake, std::filesystem::path socket);
    void serveLoop(const std::function<void()>& activate) const;

    int lockFd;
    int listenFd;
    int wakeFd;  // an eventfd that ends the serving thread
    std::filesystem::path socketPath;
    std::thread server;
};

}  // namespace fernway::app
