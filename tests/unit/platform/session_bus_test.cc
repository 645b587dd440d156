/*
 * Feeds sessionBusReachable() a table of DBUS_SESSION_BUS_ADDRESS values while two real unix
 * sockets listen, one at a path and one under an abstract name. Nothing accepts on them or speaks
 * D-Bus, so for a unix address a completed connection is enough. Both listeners have to outlive
 * the loop.
 */
#include "platform/linux/session_bus.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "unit/platform/scoped_env.h"

namespace fernway::platform {
namespace {

// A listening unix socket, at a path or under an abstract name.
class Listener {
public:
    Listener(const std::string& name, bool abstract) : fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // An abstract name is marked by a leading zero byte, so its text starts one byte later.
        std::memcpy(address.sun_path + (abstract ? 1 : 0), name.data(), name.size());
        // The extra byte is the leading zero of an abstract name or the terminator of a path. The
        // exact length matters: for an abstract name every counted byte belongs to the name, so
        // passing the whole structure would bind another one.
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
        listening = ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd, 4) == 0;
    }
    ~Listener() { ::close(fd); }
    bool ok() const { return listening; }

private:
    int fd;
    bool listening = false;
};

TEST(SessionBus, MustAcceptAConnection) {
    test::TempDir dir;
    const std::string live = (dir.path() / "live-bus").string();
    Listener atPath(live, false);
    // Abstract names live outside the temporary directory, so the process id keeps parallel runs
    // apart.
    const std::string abstractName = "fernway-test-bus-" + std::to_string(::getpid());
    Listener abstract(abstractName, true);
    ASSERT_TRUE(atPath.ok() && abstract.ok());

    struct Case {
        std::string address;
        bool want;
    };
    std::string escaped = live;
    // The last dash is the one in "live-bus", giving "live%2dbus": the address reaches the socket
    // only if the escape is decoded.
    escaped.replace(escaped.rfind('-'), 1, "%2d");
    const Case cases[] = {
        {"unix:path=" + live, true},
        {"unix:path=" + escaped + ",guid=0123", true},
        {"unix:abstract=" + abstractName, true},
        {"unix:path=/nonexistent/fernway-bus;unix:path=" + live, true},
        {"tcp:host=127.0.0.1,port=1", true},  // taken on trust: the read-back judges it
        {"", false},
        {"unix:path=/nonexistent/fernway-bus", false},
        {"unix:abstract=fernway-no-such-bus", false},
        {"unix:guid=0123", false},
        {"nonsense", false},
        {"unix:path=" + live + "%zz", false},
    };
    test::ScopedEnv env;
    for (const Case& c : cases) {
        env.set("DBUS_SESSION_BUS_ADDRESS", c.address);
        EXPECT_EQ(sessionBusReachable(), c.want) << c.address;
    }
    // An unset variable is a separate case from the empty one in the table.
    env.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    EXPECT_FALSE(sessionBusReachable());
}

}  // namespace
}  // namespace fernway::platform
