/*
 * Finds out whether a D-Bus session bus answers by connecting to it and hanging up without sending
 * anything. The environment's address list is split into alternatives, each is parsed and its
 * socket path unescaped, and the first that passes ends the search. An unset or empty variable
 * gives false, as does a list where none passes.
 */
#include "platform/linux/session_bus.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"

namespace fernway::platform {
namespace {

// D-Bus address values escape bytes as %XX.
std::optional<std::string> unescape(std::string_view value) {
    // "%2Ftmp" becomes "/tmp": 2 * 16 + 15 = 47, the code of "/". A "%" without two hex digits
    // after it voids the whole value.
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out += value[i];
            continue;
        }
        // Both digits must lie inside the value: in "a%2" the "%" is at 1 and the second digit
        // would be at 3, the size, so the value is refused.
        const int high = i + 2 < value.size() ? base::hexDigitValue(value[i + 1]) : -1;
        const int low = i + 2 < value.size() ? base::hexDigitValue(value[i + 2]) : -1;
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// Unix-socket addresses must accept a connection; other transports are taken on trust and left to
// the read-back to judge.
bool reachable(std::string_view address) {
    const std::size_t colon = address.find(':');
    if (colon == std::string_view::npos) return false;
    if (address.substr(0, colon) != "unix") return true;
    std::optional<std::string> path;
    bool abstract = false;
    for (std::string_view rest = address.substr(colon + 1); !rest.empty();) {
        const std::size_t comma = rest.find(',');
        const std::string_view pair = rest.substr(0, comma);
        if (pair.starts_with("path=")) path = unescape(pair.substr(5));
        if (pair.starts_with("abstract=")) {
            path = unescape(pair.substr(9));
            abstract = true;
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    // sun_path holds 108 bytes on Linux and one goes to the zero, so longer names than 107 bytes
    // are refused before the copy.
    sockaddr_un target{};
    // An abstract name starts after a zero byte; a path ends with one.
    if (!path || path->empty() || path->size() + 1 > sizeof target.sun_path) return false;
    target.sun_family = AF_UNIX;
    std::memcpy(target.sun_path + (abstract ? 1 : 0), path->data(), path->size());
    // An abstract name is compared over the whole length given, so trailing zeros would make it a
    // different name. For "bus" the length is 2 + 3 + 1 = 6.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path->size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&target), length) == 0;
    ::close(fd);
    return connected;
}

}  // namespace

bool sessionBusReachable() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || address[0] == '\0') return false;
    // Alternatives are separated by ";"; one that answers is enough.
    for (std::string_view rest = address; !rest.empty();) {
        const std::size_t end = rest.find(';');
        if (reachable(rest.substr(0, end))) return true;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

}  // namespace fernway::platform
